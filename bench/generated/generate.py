#!/usr/bin/env python3
"""Long-running random programs of the language, each with twins in C++ and Lua that compute
the same thing and print the same text.

    generate.py SEED OUTDIR          writes OUTDIR/gen-SEED.vml.in (the count written @N@),
                                     gen-SEED.cpp, gen-SEED.lua (Lua 5.4), gen-SEED.jit.lua
                                     (LuaJIT, whose numbers are doubles)
    generate.py --instantiate FILE.vml.in N   prints the program with its count written in

A program is an outer loop of N passes (N is the one input: written into the program, given to
a twin as its argument) around an inner loop of M passes fixed by the seed, over 12 to 30
variables: sums of several terms, conditions taken as values, `==`, `and`, `or` and `not`, and
`if`s nested in the inner body. Its arithmetic wraps, so that values leave any small range fast.
On the last pass of both loops every test of the body holds (each is `or`ed with "this is the
last pass"), so the final `if` prints every variable once; a count of 0 prints nothing.

The twins follow the code generator's semantics, not those of C++ or Lua:
  - arithmetic wraps on 32 bits (unsigned in C++; in Lua 5.4 the 64-bit integers wrap too, and
    only the low 32 bits are ever looked at; in LuaJIT every sum is cut back to 32 bits);
  - `< a b` holds when b - a, wrapped to 32 bits, is above 0 (a subtraction and a sign test,
    not a signed comparison: it answers differently when the difference does not fit);
  - `== a b` is `and (not (< a b)) (not (< b a))`: the wrapped difference d has d <= 0 and
    -d <= 0, which holds for d = 0 and for d = -2^31, so the low 31 bits of a - b are zero;
  - `and` and `or` short-circuit, which no one can see (expressions have no effects);
  - `printint` writes the signed 32-bit value in decimal with no separator.
"""

import random
import sys

WIDE_LITERALS = [2147483647, 1000000007, 65536, 2147483600, 123456789, 1 << 30]


class Program:
    def __init__(self, seed):
        self.r = random.Random(seed)
        r = self.r
        self.seed = seed
        self.count = r.randint(12, 30)
        self.names = [self.name(k) for k in range(self.count)]
        # The first third hold small values (flags and counts), the rest anything.
        self.small = self.names[: self.count // 3]
        self.wide = self.names[self.count // 3 :]
        self.inner = r.choice([0, 1, 1, 1])  # most programs have an inner loop
        self.passes = r.randint(200, 1500) if self.inner else 1
        self.counters = ["i", "j"] if self.inner else ["i"]

    @staticmethod
    def name(k):
        # Names are letters only (a digit ends a name).
        letters = "abcdefghkmnpqrstuvwxyz"
        out = ""
        k += 1
        while k:
            k, d = divmod(k - 1, len(letters))
            out = letters[d] + out
        return "v" + out

    # ---- the tree: tuples ("num", n), ("var", name), ("+", a, b), ("-", a, b), ("cond", c);
    # conditions ("<", a, b), ("==", a, b), ("and", c, d), ("or", c, d), ("not", c),
    # ("true",), ("false",)

    def leaf(self, small=False):
        r = self.r
        x = r.random()
        if x < 0.12:
            return ("num", r.randint(0, 9))
        if x < 0.16 and not small:
            return ("num", r.choice(WIDE_LITERALS))
        if x < 0.26:
            return ("var", r.choice(self.counters))
        return ("var", r.choice(self.small if small or r.random() < 0.3 else self.wide))

    def expr(self, depth):
        r = self.r
        x = r.random()
        if depth <= 0 or x < 0.35:
            return self.leaf()
        if x < 0.75:
            return (r.choice("++-"), self.expr(depth - 1), self.expr(depth - 1))
        return ("cond", self.cond(depth - 1))

    def comparison(self, depth):
        r = self.r
        x = r.random()
        if x < 0.3:
            # An equality that holds now and then: small values, or truth values.
            if r.random() < 0.5:
                return ("==", self.leaf(small=True), ("num", r.randint(0, 3)))
            return ("==", ("cond", self.cond(0)), ("cond", self.cond(0)))
        if x < 0.33:
            # Apart by 2^31: equal to the language (the difference is its own negation), not
            # to a plain comparison.
            e = self.leaf()
            return ("==", e, ("+", e, ("+", ("num", 1 << 30), ("num", 1 << 30))))
        if x < 0.45:
            return ("==", self.expr(depth), self.expr(depth))
        if x < 0.55 and self.inner:
            return ("<", ("var", "j"), ("num", r.randint(0, self.passes)))
        return ("<", self.expr(depth), self.expr(depth))

    def cond(self, depth):
        r = self.r
        x = r.random()
        if depth <= 0 or x < 0.5:
            return self.comparison(max(depth, 1) - 1) if x > 0.02 else (r.choice(["true", "false"]),)
        if x < 0.7:
            return ("and", self.cond(depth - 1), self.cond(depth - 1))
        if x < 0.85:
            return ("or", self.cond(depth - 1), self.cond(depth - 1))
        return ("not", self.cond(depth - 1))

    def assignment(self):
        r = self.r
        x = r.random()
        if x < 0.3:
            target = r.choice(self.small)
            # A count of a condition, or a truth value kept as a number.
            if r.random() < 0.6:
                return (target, ("+", ("var", target), ("cond", self.cond(2))))
            return (target, ("cond", self.cond(2)))
        target = r.choice(self.wide)
        if x < 0.6:
            # A running sum of several terms.
            terms = [self.leaf() for _ in range(r.randint(2, 5))]
            if r.random() < 0.3:
                terms[r.randrange(len(terms))] = ("cond", self.cond(1))
            value = terms[0]
            for term in terms[1:]:
                value = (r.choice("++-"), value, term)
            if r.random() < 0.5:
                value = ("+", ("var", target), value)
            return (target, value)
        return (target, self.expr(3))

    def build(self):
        r = self.r
        self.init = []
        for n in self.names:
            self.init.append((n, ("num", r.randint(0, 9) if n in self.small else r.randint(0, (1 << 31) - 1))))
        self.outer_body = [self.assignment() for _ in range(r.randint(0, 3) if self.inner else r.randint(6, 14))]
        self.levels = []  # [(test, statements)], the first test None: the inner body's start
        levels = r.randint(1, 4)
        for level in range(levels):
            test = None if level == 0 else self.cond(2)
            self.levels.append((test, [self.assignment() for _ in range(r.randint(2, 8))]))
        if self.inner:
            self.last = ("and", ("<", ("var", "i"), ("num", 1)), ("<", ("var", "j"), ("num", 1)))
        else:
            self.last = ("<", ("var", "i"), ("num", 1))
        return self


# ---- the language ------------------------------------------------------------------------


def vml_expr(e):
    k = e[0]
    if k == "num":
        return str(e[1])
    if k == "var":
        return e[1]
    if k in "+-":
        return f"{k} {vml_operand(e[1])} {vml_operand(e[2])}"
    return vml_cond(e[1])


def vml_operand(e):
    text = vml_expr(e)
    return text if e[0] in ("num", "var") else f"({text})"


def vml_cond(c):
    k = c[0]
    if k in ("true", "false"):
        return k
    if k in ("<", "=="):
        return f"{k} {vml_operand(c[1])} {vml_operand(c[2])}"
    if k == "not":
        return f"not ({vml_cond(c[1])})"
    return f"{k} ({vml_cond(c[1])}) ({vml_cond(c[2])})"


def vml(p):
    out = []  # the language has no comments: the twins' first lines say what this is
    out.append(" ".join(f"var {n}" for n in p.counters + p.names))
    for n, e in p.init:
        out.append(f"{n} = {vml_expr(e)}")
    out.append("i = @N@")
    out.append("while < 0 i")
    ind = "    "
    out.append(ind + "i = - i 1")
    for n, e in p.outer_body:
        out.append(ind + f"{n} = {vml_expr(e)}")
    if p.inner:
        out.append(ind + f"j = {p.passes}")
        out.append(ind + "while < 0 j")
        ind += "    "
        out.append(ind + "j = - j 1")
    for test, body in p.levels:
        if test is not None:
            out.append(ind + f"if or ({vml_cond(test)}) ({vml_cond(p.last)})")
            ind += "    "
        for n, e in body:
            out.append(ind + f"{n} = {vml_expr(e)}")
    out.append(ind + f"if {vml_cond(p.last)}")
    ind += "    "
    out.append(ind + " ".join(f"printint {n}" for n in p.names))
    return "\n".join(out) + "\n"


# ---- C++ ------------------------------------------------------------------------------------


def cpp_expr(e):
    k = e[0]
    if k == "num":
        return f"{e[1]}u"
    if k == "var":
        return e[1]
    if k in "+-":
        return f"({cpp_expr(e[1])} {k} {cpp_expr(e[2])})"
    return f"u32({cpp_cond(e[1])})"


def cpp_cond(c):
    k = c[0]
    if k in ("true", "false"):
        return k
    if k == "<":
        return f"less({cpp_expr(c[1])}, {cpp_expr(c[2])})"
    if k == "==":
        return f"equal({cpp_expr(c[1])}, {cpp_expr(c[2])})"
    if k == "not":
        return f"!{cpp_cond(c[1])}"
    op = "&&" if k == "and" else "||"
    return f"({cpp_cond(c[1])} {op} {cpp_cond(c[2])})"


def cpp(p):
    out = [
        f"// generated, seed {p.seed}: the twin of gen-{p.seed}.vml in C++ (see generate.py)",
        "#include <cstdint>",
        "#include <cstdio>",
        "#include <cstdlib>",
        "",
        "using u32 = std::uint32_t;",
        "// < a b: b - a, wrapped, is above 0.",
        "static inline bool less(u32 a, u32 b) { return static_cast<std::int32_t>(b - a) > 0; }",
        "// == a b: neither < holds, so a - b is 0 or -2^31.",
        "static inline bool equal(u32 a, u32 b) { return ((a - b) & 0x7fffffffu) == 0; }",
        "",
        "int main(int argc, char** argv) {",
        "    if (argc != 2)",
        "        return 2;",
        "    u32 i = 0, j = 0;",
        "    (void)j;",
    ]
    ind = "    "
    for n, e in p.init:
        out.append(ind + f"u32 {n} = {cpp_expr(e)};")
    out.append(ind + "i = static_cast<u32>(std::atol(argv[1]));")
    out.append(ind + "while (less(0u, i)) {")
    ind = "        "
    closes = 1
    out.append(ind + "i = i - 1u;")
    for n, e in p.outer_body:
        out.append(ind + f"{n} = {cpp_expr(e)};")
    if p.inner:
        out.append(ind + f"j = {p.passes}u;")
        out.append(ind + "while (less(0u, j)) {")
        closes += 1
        ind += "    "
        out.append(ind + "j = j - 1u;")
    for test, body in p.levels:
        if test is not None:
            out.append(ind + f"if ({cpp_cond(test)} || {cpp_cond(p.last)}) {{")
            closes += 1
            ind += "    "
        for n, e in body:
            out.append(ind + f"{n} = {cpp_expr(e)};")
    out.append(ind + f"if ({cpp_cond(p.last)}) {{")
    out.append(ind + "    std::printf(\"" + "%d" * len(p.names) + "\", "
               + ", ".join(f"static_cast<int>({n})" for n in p.names) + ");")
    out.append(ind + "}")
    for _ in range(closes):
        ind = ind[:-4]
        out.append(ind + "}")
    out.append("    return 0;")
    out.append("}")
    return "\n".join(out) + "\n"


# ---- Lua 5.4: 64-bit integers that wrap; only their low 32 bits count ----------------------


def lua_expr(e):
    k = e[0]
    if k == "num":
        return str(e[1])
    if k == "var":
        return e[1]
    if k in "+-":
        return f"({lua_expr(e[1])} {k} {lua_expr(e[2])})"
    return f"({lua_cond(e[1])} and 1 or 0)"


def lua_cond(c):
    k = c[0]
    if k in ("true", "false"):
        return k
    if k == "<":
        # b - a - 1, wrapped to 32 bits, below 2^31 - 1: b - a in 1 .. 2^31 - 1.
        return f"((({lua_expr(c[2])}) - ({lua_expr(c[1])}) - 1) & 0xffffffff < 0x7fffffff)"
    if k == "==":
        return f"((({lua_expr(c[1])}) - ({lua_expr(c[2])})) & 0x7fffffff == 0)"
    if k == "not":
        return f"(not {lua_cond(c[1])})"
    return f"({lua_cond(c[1])} {k} {lua_cond(c[2])})"


def lua(p, cond, expr, header, prelude, show):
    out = [header] + prelude
    out.append("local i, j = 0, 0")
    for n, e in p.init:
        out.append(f"local {n} = {expr(e)}")
    out.append("i = tonumber(arg[1])")
    out.append(f"while {cond(('<', ('num', 0), ('var', 'i')))} do")
    ind = "  "
    closes = 1
    out.append(ind + f"i = {expr(('-', ('var', 'i'), ('num', 1)))}")
    for n, e in p.outer_body:
        out.append(ind + f"{n} = {expr(e)}")
    if p.inner:
        out.append(ind + f"j = {p.passes}")
        out.append(ind + f"while {cond(('<', ('num', 0), ('var', 'j')))} do")
        closes += 1
        ind += "  "
        out.append(ind + f"j = {expr(('-', ('var', 'j'), ('num', 1)))}")
    for test, body in p.levels:
        if test is not None:
            out.append(ind + f"if {cond(test)} or {cond(p.last)} then")
            closes += 1
            ind += "  "
        for n, e in body:
            out.append(ind + f"{n} = {expr(e)}")
    out.append(ind + f"if {cond(p.last)} then")
    out.append(ind + "  io.write(" + ", ".join(show(n) for n in p.names) + ")")
    out.append(ind + "end")
    for _ in range(closes):
        ind = ind[:-2]
        out.append(ind + "end")
    return "\n".join(out) + "\n"


def lua54(p):
    return lua(p, lua_cond, lua_expr,
               f"-- generated, seed {p.seed}: the twin of gen-{p.seed}.vml in Lua 5.4 (see generate.py)",
               [], lambda n: f"(({n} + 0x80000000) & 0xffffffff) - 0x80000000")


# ---- LuaJIT: doubles, exact to 2^53; every sum is cut back to 32 bits with bit.tobit --------


def jit_expr(e):
    k = e[0]
    if k == "num":
        return str(e[1])
    if k == "var":
        return e[1]
    if k in "+-":
        return f"tobit({jit_expr(e[1])} {k} {jit_expr(e[2])})"
    return f"({jit_cond(e[1])} and 1 or 0)"


def jit_cond(c):
    k = c[0]
    if k in ("true", "false"):
        return k
    if k == "<":
        return f"(tobit({jit_expr(c[2])} - {jit_expr(c[1])}) > 0)"
    if k == "==":
        return f"(band({jit_expr(c[1])} - {jit_expr(c[2])}, 0x7fffffff) == 0)"
    if k == "not":
        return f"(not {jit_cond(c[1])})"
    return f"({jit_cond(c[1])} {k} {jit_cond(c[2])})"


def luajit(p):
    return lua(p, jit_cond, jit_expr,
               f"-- generated, seed {p.seed}: the twin of gen-{p.seed}.vml in LuaJIT (see generate.py)",
               ["local tobit, band = bit.tobit, bit.band"], lambda n: f"string.format('%d', {n})")


def main(argv):
    if len(argv) == 4 and argv[1] == "--instantiate":
        with open(argv[2]) as f:
            sys.stdout.write(f.read().replace("@N@", str(int(argv[3]))))
        return 0
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    seed, outdir = int(argv[1]), argv[2]
    p = Program(seed).build()
    for suffix, text in ((".vml.in", vml(p)), (".cpp", cpp(p)), (".lua", lua54(p)),
                         (".jit.lua", luajit(p))):
        with open(f"{outdir}/gen-{seed}{suffix}", "w") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
