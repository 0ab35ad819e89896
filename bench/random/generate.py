#!/usr/bin/env python3
"""Long-running random programs of the language, each with a C++ twin that computes the same
output with the machine's arithmetic (32-bit wrapping, `<` decided by the sign of the wrapped
difference), for timing the native tier against g++ -O2 on code nobody tuned it for.

    bench/random/generate.py SEED OUT_DIR   writes OUT_DIR/SEED.vml and OUT_DIR/SEED.cpp

The program's loop count is the text @N@ in the .vml and argv[1] of the C++ twin (so that
g++ cannot work the loop out while compiling)."""
import random
import sys


class Program:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.count = self.r.randint(4, 12)
        self.names = ["q" + chr(ord("a") + i) for i in range(self.count)]
        self.vml = []
        self.cpp = []

    def var(self):
        return self.r.choice(self.names)

    def expression(self, depth):
        """(vml text, c++ text) of an integer expression."""
        roll = self.r.random()
        if depth <= 0 or roll < 0.3:
            if self.r.random() < 0.7:
                v = self.var()
                return v, v
            c = self.r.randint(-50, 50)
            # Numbers have no sign in the language.
            return (str(c) if c >= 0 else f"(- 0 {-c})"), "(int32_t)" + str(c)
        if roll < 0.8:
            op = self.r.choice("+-")
            a, ac = self.expression(depth - 1)
            b, bc = self.expression(depth - 1)
            return f"({op} {a} {b})", f"{'add' if op == '+' else 'sub'}({ac}, {bc})"
        c, cc = self.condition(depth - 1)
        return f"({c})", f"(int32_t)({cc})"

    def condition(self, depth):
        roll = self.r.random()
        if depth <= 0 or roll < 0.6:
            op = self.r.choice(["<", "<", "=="])
            a, ac = self.expression(depth - 1)
            b, bc = self.expression(depth - 1)
            fn = "lt" if op == "<" else "eq"
            return f"{op} {a} {b}", f"{fn}({ac}, {bc})"
        if roll < 0.75:
            c, cc = self.condition(depth - 1)
            return f"not {c}", f"!({cc})"
        op = self.r.choice(["and", "or"])
        a, ac = self.condition(depth - 1)
        b, bc = self.condition(depth - 1)
        return f"{op} ({a}) ({b})", f"(({ac}) {'&&' if op == 'and' else '||'} ({bc}))"

    def statements(self, indent, count):
        # Assignments only: the body of an if or a while is the rest of the program, so a
        # branch would swallow what follows it; conditions still come in as numbers.
        pad = "  " * indent
        for index in range(count):
            v = self.var()
            e, ec = self.expression(3)
            if index % 2 == 0:
                # A comparison in the sum keeps it out of reach of closed forms (g++ would
                # otherwise work an affine loop out in one step, and time nothing).
                c, cc = self.condition(1)
                e, ec = f"(+ {e} ({c}))", f"add({ec}, (int32_t)({cc}))"
            self.vml.append(f"{pad}{v} = {e}")
            self.cpp.append(f"{pad}{v} = {ec};")

    def build(self):
        self.vml += [f"var {n}" for n in self.names] + ["var loop", "loop = @N@"]
        self.cpp += [
            "#include <cstdint>",
            "#include <cstdio>",
            "#include <cstdlib>",
            "static inline int32_t add(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }",
            "static inline int32_t sub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }",
            "static inline bool lt(int32_t a, int32_t b) { return sub(b, a) > 0; }",
            "static inline bool eq(int32_t a, int32_t b) { return !lt(a, b) && !lt(b, a); }",
            "int main(int argc, char** argv) {",
            "  int32_t loop = argc > 1 ? (int32_t)std::atoi(argv[1]) : 1;",
        ]
        for n in self.names:
            c = self.r.randint(-20, 20)
            self.vml.append(f"{n} = {c}" if c >= 0 else f"{n} = - 0 {-c}")
            self.cpp.append(f"  int32_t {n} = {c};")
        self.vml.append("while < 0 loop")
        self.vml.append("  loop = - loop 1")
        self.cpp.append("  while (lt(0, loop)) {")
        self.cpp.append("  loop = sub(loop, 1);")
        self.statements(1, self.r.randint(4, 16))
        # The loop's body runs to the end of the program: the last pass prints.
        self.vml.append("  if < loop 1")
        self.cpp.append("  if (lt(loop, 1)) {")
        for n in self.names:
            self.vml.append(f"    printint {n}")
            self.cpp.append(f'    std::printf("%d", {n});')
        self.cpp.append("  }")
        self.cpp.append("  }")
        self.cpp.append("}")
        return "\n".join(self.vml) + "\n", "\n".join(self.cpp) + "\n"


def main():
    seed, out = int(sys.argv[1]), sys.argv[2]
    vml, cpp = Program(seed).build()
    with open(f"{out}/{seed}.vml", "w") as f:
        f.write(vml)
    with open(f"{out}/{seed}.cpp", "w") as f:
        f.write(cpp)


if __name__ == "__main__":
    main()
