#!/usr/bin/env python3
"""Times generated programs (generate.py) on every engine of vmlab beside their twins, and
straight-line programs beside Lua 5.4, in one run. Called by bench/generated.sh, which builds
vmlab first; it can also be run on its own:

    run.py --vmlab build-release/vmlab [--seeds 1-12] [--seconds 0.3] [--rounds 3] [--runs 2]
           [--work DIR] [--straight 10000,100000,300000,1000000] [--pin CPU|none]
    run.py --check --vmlab build/vmlab --cxx g++ [--seeds 1-6] [--work DIR]

Every runner's output is checked against the C++ twin's (at counts 0 to 3 and at the timed
count) before anything is timed. A runner's count is chosen so that one run lasts about
--seconds beyond start-up; each row is timed with hyperfine at that count and at 0, in rounds
over all rows (a slow spell of the machine falls on every row); the time per outer pass is the
difference divided by the count. Ratios are of medians taken in the same run.

--check only runs the twins at small counts and compares (the test suite uses it).
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import generate  # noqa: E402

MAX_COUNT = 2147483647  # the count is a literal of the language


def seeds_of(text):
    out = []
    for part in text.split(","):
        a, _, b = part.partition("-")
        out += list(range(int(a), int(b or a) + 1))
    return out


class Bench:
    def __init__(self, args):
        self.a = args
        self.work = os.path.abspath(args.work)
        os.makedirs(self.work, exist_ok=True)
        self.pin = [] if args.pin in (None, "none") else ["taskset", "-c", args.pin]
        self.runners = ["reference", "fast", "fast-steps"]
        self.has_jit = self.probe_jit()
        if self.has_jit:
            self.runners += ["jit", "jit-steps"]
        self.peers = [p for p, tool in (("native", args.cxx), ("lua54", "lua5.4"),
                                        ("luajit-joff", "luajit"), ("luajit", "luajit"))
                      if shutil.which(tool)]
        self.runners += self.peers
        self.written = set()

    def probe_jit(self):
        probe = os.path.join(self.work, "probe.vml")
        with open(probe, "w") as f:
            f.write("printint 1\n")
        return subprocess.run([self.a.vmlab, "run", "--engine=jit", probe],
                              capture_output=True).returncode == 0

    # ---- the programs --------------------------------------------------------------------

    def prepare(self, seed):
        generate.main(["generate.py", str(seed), self.work])
        binary = os.path.join(self.work, f"gen-{seed}")
        subprocess.run([self.a.cxx, "-std=c++20", "-O2", "-o", binary, binary + ".cpp"],
                       check=True)

    def vml(self, seed, count):
        path = os.path.join(self.work, f"gen-{seed}-{count}.vml")
        # Written once per run: a copy left by an earlier run may come from another generator.
        if path not in self.written:
            self.written.add(path)
            with open(os.path.join(self.work, f"gen-{seed}.vml.in")) as f:
                text = f.read().replace("@N@", str(count))
            with open(path, "w") as f:
                f.write(text)
        return path

    def command(self, runner, seed, count):
        base = os.path.join(self.work, f"gen-{seed}")
        if runner in ("reference", "fast", "jit"):
            return [self.a.vmlab, "run", f"--engine={runner}", self.vml(seed, count)]
        if runner in ("fast-steps", "jit-steps"):
            # A budget the run never reaches: what counting the steps costs.
            return [self.a.vmlab, "run", f"--engine={runner[:-6]}", "--max-steps",
                    "1000000000000000", self.vml(seed, count)]
        if runner == "native":
            return [base, str(count)]
        if runner == "lua54":
            return ["lua5.4", base + ".lua", str(count)]
        if runner == "luajit-joff":
            return ["luajit", "-joff", base + ".jit.lua", str(count)]
        if runner == "luajit":
            return ["luajit", base + ".jit.lua", str(count)]
        raise ValueError(runner)

    def output(self, runner, seed, count):
        run = subprocess.run(self.command(runner, seed, count), capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"{' '.join(self.command(runner, seed, count))}: exit status "
                     f"{run.returncode}: {run.stderr.strip()}")
        return run.stdout

    def check(self, seed, counts, runners=None):
        for count in counts:
            want = self.output("native", seed, count)
            for runner in runners or self.runners:
                got = self.output(runner, seed, count)
                if got != want:
                    sys.exit(f"seed {seed}, count {count}: {runner} printed {got!r}, "
                             f"the C++ twin {want!r}")

    # ---- timing --------------------------------------------------------------------------

    def wall(self, cmd, tries=3):
        # The quickest of a few: a run slowed by other work on the machine would make the
        # count far too small.
        best = None
        for _ in range(tries):
            start = time.perf_counter_ns()
            subprocess.run(self.pin + cmd, stdout=subprocess.DEVNULL, check=True)
            elapsed = time.perf_counter_ns() - start
            best = elapsed if best is None else min(best, elapsed)
        return best

    def calibrate(self, runner, seed):
        base = self.wall(self.command(runner, seed, 0))
        count = 1
        while True:
            elapsed = self.wall(self.command(runner, seed, count)) - base
            if elapsed >= 40e6 or count >= MAX_COUNT:
                break
            count = min(MAX_COUNT, count * 8)
        return max(1, min(MAX_COUNT, round(count * self.a.seconds * 1e9 / max(elapsed, 1))))

    def hyperfine(self, name, commands, warmup):
        out = os.path.join(self.work, "json", name + ".json")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        subprocess.run(self.pin + ["hyperfine", "-N", "--style", "none", "--warmup", str(warmup),
                                   "--runs", str(self.a.runs), "--export-json", out]
                       + [" ".join(c) for c in commands],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(out) as f:
            return [r["times"] for r in json.load(f)["results"]]


def run_check(b, seeds):
    for seed in seeds:
        b.prepare(seed)
        b.check(seed, [0, 1, 2, 3])
        print(f"seed {seed}: {len(b.runners)} runners agree ({', '.join(b.runners)})")


def fmt(x):
    return "–" if x is None else (f"{x:.2f}" if x < 10 else f"{x:.1f}")


def run_bench(b, seeds):
    a = b.a
    rows = []  # (seed, runner, count)
    for seed in seeds:
        b.prepare(seed)
        b.check(seed, [0, 1, 2, 3])
        for runner in b.runners:
            count = b.calibrate(runner, seed)
            b.check(seed, [count], [runner])
            rows.append((seed, runner, count))
        print(f"seed {seed}: counts " + ", ".join(f"{r} {c}" for s, r, c in rows if s == seed),
              file=sys.stderr)
    per_pass = {}
    for rnd in range(a.rounds):
        print(f"== timing, round {rnd + 1} of {a.rounds}", file=sys.stderr)
        for seed, runner, count in rows:
            t0, tn = b.hyperfine(f"gen-{seed}-{runner}-r{rnd}",
                                 [b.command(runner, seed, 0), b.command(runner, seed, count)],
                                 1 if rnd == 0 else 0)
            per_pass.setdefault((seed, runner), []).append(
                (statistics.median(tn) - statistics.median(t0)) / count)

    def t(seed, runner):
        v = per_pass.get((seed, runner))
        return statistics.median(v) if v else None

    def ratio(seed, x, y):
        tx, ty = t(seed, x), t(seed, y)
        return None if tx is None or ty is None else tx / ty

    ratios = [("fast ÷ Lua 5.4", "fast", "lua54"), ("native ÷ C++ -O2", "jit", "native"),
              ("native ÷ LuaJIT", "jit", "luajit"), ("fast ÷ C++ -O2", "fast", "native"),
              ("fast, budget ÷ unlimited", "fast-steps", "fast"),
              ("native, budget ÷ unlimited", "jit-steps", "jit"),
              ("reference ÷ fast", "reference", "fast")]
    lines = ["| seed | variables | inner passes | "
             + " | ".join(f"{r} (µs/pass)" for r in b.runners) + " | "
             + " | ".join(name for name, _, _ in ratios) + " |",
             "|" + "---|" * (3 + len(b.runners) + len(ratios))]
    for seed in seeds:
        p = generate.Program(seed).build()
        lines.append(f"| {seed} | {p.count} | {p.passes if p.inner else '–'} | "
                     + " | ".join(fmt(t(seed, r) and t(seed, r) * 1e6) for r in b.runners) + " | "
                     + " | ".join(fmt(ratio(seed, x, y)) for _, x, y in ratios) + " |")
    summary = []
    for name, x, y in ratios:
        vs = [v for v in (ratio(s, x, y) for s in seeds) if v is not None]
        if vs:
            summary.append(f"{name}: median {fmt(statistics.median(vs))}, "
                           f"best {fmt(min(vs))}, worst {fmt(max(vs))}")
    return "\n".join(lines) + "\n\n" + "\n".join(f"- {s}" for s in summary) + "\n"


# ---- straight-line programs: the whole process, compile included, beside Lua 5.4 ------------


def straight_programs(b, n):
    """Two shapes of n statements: a chain of increments over 26 names, and the generator's
    mixed assignments (sums, conditions as values, `==`) over its variables."""
    names = [chr(ord("a") + k) for k in range(26)]
    chain_vml = [f"var {v}" for v in names] + [f"{v} = 0" for v in names]
    chain_vml += [f"{names[k % 26]} = + {names[(k + 25) % 26]} 1" for k in range(n)]
    chain_vml.append(f"printint {names[(n - 1) % 26]}")
    # Lua allows 200 locals in a function: 26 are well within.
    chain_lua = [f"local {v} = 0" for v in names]
    chain_lua += [f"{names[k % 26]} = {names[(k + 25) % 26]} + 1" for k in range(n)]
    chain_lua.append(f"io.write({names[(n - 1) % 26]})")

    p = generate.Program(n).build()
    p.inner, p.counters = 0, ["i"]  # no loop: i stays 0, and there is no j
    body = [p.assignment() for _ in range(n)]
    mixed_vml = [" ".join(f"var {v}" for v in ["i"] + p.names)]
    mixed_vml += [f"{v} = {generate.vml_expr(e)}" for v, e in p.init]
    mixed_vml += [f"{v} = {generate.vml_expr(e)}" for v, e in body]
    mixed_vml.append(" ".join(f"printint {v}" for v in p.names))
    mixed_lua = ["local i = 0"] + [f"local {v} = {generate.lua_expr(e)}" for v, e in p.init]
    mixed_lua += [f"{v} = {generate.lua_expr(e)}" for v, e in body]
    mixed_lua.append("io.write(" + ", ".join(
        f"(({v} + 0x80000000) & 0xffffffff) - 0x80000000" for v in p.names) + ")")
    out = {}
    for shape, vml, lua in (("chain", chain_vml, chain_lua), ("mixed", mixed_vml, mixed_lua)):
        base = os.path.join(b.work, f"straight-{shape}-{n}")
        with open(base + ".vml", "w") as f:
            f.write("\n".join(vml) + "\n")
        with open(base + ".lua", "w") as f:
            f.write("\n".join(lua) + "\n")
        out[shape] = base
    return out


def run_straight(b, sizes):
    engines = ["fast"] + (["jit"] if b.has_jit else [])
    lines = ["| shape | statements | Lua 5.4 (ms) | "
             + " | ".join(f"{e} (ms) | {e} ÷ Lua 5.4" for e in engines) + " |",
             "|" + "---|" * (3 + 2 * len(engines))]
    for n in sizes:
        for shape, base in straight_programs(b, n).items():
            # A mixed statement is some 50 instructions: past 3*10^5 of them the bytecode would
            # pass the default limit of the code's size.
            if shape == "mixed" and n > 300000:
                continue
            cmds = [["lua5.4", base + ".lua"]] + [
                [b.a.vmlab, "run", f"--engine={e}", base + ".vml"] for e in engines]
            outs = [subprocess.run(c, capture_output=True, text=True, check=True).stdout
                    for c in cmds]
            if any(o != outs[0] for o in outs):
                sys.exit(f"straight-line {shape} {n}: outputs differ: {outs}")
            times = [[] for _ in cmds]
            for rnd in range(b.a.rounds):
                for k, ts in enumerate(b.hyperfine(f"straight-{shape}-{n}-r{rnd}", cmds, 1)):
                    times[k] += ts
            med = [statistics.median(ts) for ts in times]
            lines.append(f"| {shape} | {n} | {med[0] * 1e3:.1f} | "
                         + " | ".join(f"{med[k + 1] * 1e3:.1f} | {med[k + 1] / med[0]:.2f}"
                                      for k in range(len(engines))) + " |")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--vmlab", required=True)
    ap.add_argument("--cxx", default="g++")
    ap.add_argument("--seeds", default="1-12")
    ap.add_argument("--seconds", type=float, default=0.3)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--work", default="generated-bench")
    ap.add_argument("--pin", default=None)
    ap.add_argument("--straight", default="10000,100000,300000,1000000")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--no-generated", action="store_true")
    a = ap.parse_args()
    b = Bench(a)
    seeds = seeds_of(a.seeds)
    if a.check:
        run_check(b, seeds)
        return
    print(f"pinned: {a.pin or 'no'}; {a.rounds} rounds of {a.runs} runs per row; "
          f"load average {os.getloadavg()[0]:.1f}\n")
    if not a.no_generated:
        print(run_bench(b, seeds))
    if a.straight and shutil.which("lua5.4"):
        print(run_straight(b, [int(n) for n in a.straight.split(",") if n]))


if __name__ == "__main__":
    main()
