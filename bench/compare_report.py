#!/usr/bin/env python3
"""The arithmetic and the report of bench/compare.sh, one subcommand per step:

  compare_report.py pick-cpu
  compare_report.py calibrate IT ELAPSED_NS SECONDS CAP PROGRAM
  compare_report.py instructions P PROGRAM STEP COUNT...
  compare_report.py straight-line N
  compare_report.py report ROWS JSON_DIR DOCS CPU_MODEL CPU VERSIONS DATE ENGINES RUNS ROUNDS
                           RUN_SECONDS LOAD_AVERAGE STRAIGHT_LINE_JSON|none [GBENCH_JSON...]

Each reads its arguments as sys.argv[1:] once the subcommand word is taken off.
"""
import json, math, os, re, statistics, subprocess, sys, time


def pick_cpu():
    def idle():
        with open("/proc/stat") as f:
            return {int(w[0][3:]): int(w[4]) + int(w[5]) for w in (l.split() for l in f)
                    if w[0].startswith("cpu") and w[0] != "cpu"}
    allowed = os.sched_getaffinity(0)
    before = idle(); time.sleep(0.5); after = idle()
    print(max(sorted(allowed), key=lambda c: after.get(c, 0) - before.get(c, 0)))


def calibrate():
    it, elapsed, seconds, cap, program = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    target = min(cap, max(1, round(it * seconds * 1e9 / elapsed)))
    print(max(1, math.isqrt(target)) if program == "nested" else target)


def instructions():
    """Counts at 0, STEP, 2 STEP, 3 STEP and 4 STEP; the fit leaves out 0, where no loop runs."""
    p, program, h = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    c = [int(v) for v in sys.argv[4:]]
    if program == "nested":
        # c(M) = a M^2 + b M + c0, from M = h, 2h, 3h; M = 4h checks the fit
        d1, d2 = c[2] - c[1], c[3] - c[2]
        a = (d2 - d1) / (2 * h * h)
        b = d1 / h - 3 * h * a
        c0 = c[1] - h * h * a - h * b
        f = lambda m: a * m * m + b * m + c0
        assert abs(f(4 * h) - c[4]) < 0.5, "nested: instruction count is not quadratic in M"
    else:
        a = (c[2] - c[1]) / h
        c0 = c[1] - h * a
        f = lambda n: a * n + c0
        assert all(abs(f(k * h) - v) < 0.5 for k, v in zip((2, 3, 4), c[2:])), "count not linear"
    print(round(f(p)) - c[0])


def straight_line():
    """A program of N assignments in a row, each reading the one before, and a print at the end."""
    n = int(sys.argv[1])
    names = [chr(ord("a") + k) for k in range(26)]
    lines = [f"var {v}" for v in names] + [f"{v} = 0" for v in names]
    lines += [f"{names[k % 26]} = + {names[(k + 25) % 26]} 1" for k in range(n)]
    lines.append(f"printint {names[(n - 1) % 26]}")
    print("\n".join(lines))


def report():

    (rows_file, json_dir, docs, cpu_model, cpu, versions, date, engines, runs, rounds, run_seconds,
     load_average, straight_json) = sys.argv[1:14]
    gbench_files = sys.argv[14:]

    def times_of(name):
        times = []
        for r in range(1, int(rounds) + 1):
            with open(os.path.join(json_dir, f"{name}-r{r}.json")) as f:
                times += json.load(f)["results"][0]["times"]
        return times

    rows = []
    for line in open(rows_file):
        group, runner, label, p, iterations, instructions, name, _ = line.rstrip("\n").split("\t")
        start = statistics.mean(times_of(name + "-0"))
        times = times_of(name)
        iterations = int(iterations)
        net = [max(t - start, 0.0) for t in times]
        per_it = [t * 1e9 / iterations for t in net]
        row = dict(group=group, runner=runner, label=label, p=int(p), iterations=iterations,
                   mean=statistics.mean(per_it), lo=min(per_it), hi=max(per_it),
                   sd=statistics.stdev(per_it) if len(per_it) > 1 else 0.0, start=start * 1e3)
        if instructions != "-":
            per_instruction = int(instructions) / iterations
            row["per_instruction"] = per_instruction
            row["ns_instr"] = row["mean"] / per_instruction
            row["ns_instr_lo"] = row["lo"] / per_instruction
            row["ns_instr_hi"] = row["hi"] / per_instruction
        rows.append(row)

    # The stack machine's rows of countdown stand in the machines group too.
    machine_rows = [dict(r, group="machines") for r in rows
                    if r["group"] == "countdown" and r["runner"] in ("reference", "fast", "jit")]
    rows = [r for r in rows if r["group"] != "machines"] + machine_rows + \
           [r for r in rows if r["group"] == "machines"]

    # Google Benchmark: ns per instruction from whichever counter the benchmark names so.
    def gbench_figures(word):
        figures = {}
        for path in gbench_files:
            with open(path) as f:
                for b in json.load(f).get("benchmarks", []):
                    for key, value in b.items():
                        if word in key and key != "instructions" and isinstance(value, (int, float)):
                            figures[b["name"]] = value if key.startswith("ns_") else value * 1e9
        return figures

    gb = gbench_figures("instr")
    gb_iteration = gbench_figures("iteration")
    in_process_names = {
        ("countdown", "reference"): "Reference/countdown", ("countdown", "fast"): "Fast/countdown",
        ("sum", "reference"): "Reference/sum", ("sum", "fast"): "Fast/sum",
        ("nested", "reference"): "Reference/nested", ("nested", "fast"): "Fast/nested",
        ("countdown", "jit"): "run/countdown_jit", ("sum", "jit"): "run/sum_jit",
        ("nested", "jit"): "run/nested_jit", ("machines", "jit"): "run/countdown_jit",
        ("machines", "reference"): "Reference/countdown", ("machines", "fast"): "Fast/countdown",
        ("machines", "registermachine"): "BM_RegistermachineCountdown",
        ("machines", "inlined"): "BM_InlinedRegistermachineCountdown",
        ("machines", "bytesized"): "BM_SiCountdown/", ("machines", "memorymachine"): "BM_MemoryCountdown/",
    }
    def in_process(r, figures=gb):
        wanted = in_process_names.get((r["group"], r["runner"]))
        for name, value in figures.items() if wanted else ():
            if name.startswith(wanted):
                return value
        return None

    def base(group, runner):
        for r in rows:
            if r["group"] == group and r["runner"] == runner:
                return r["mean"]
        return None

    def num(v):
        if v >= 100: return f"{v:.0f}"
        if v >= 10: return f"{v:.1f}"
        if v >= 1: return f"{v:.2f}"
        return f"{v:.3f}"

    loops = ("countdown", "sum", "nested")
    workloads = ("gcd", "collatz", "primes", "ring", "conditions")
    titles = {"countdown": "countdown", "sum": "sum", "nested": "nested",
              "machines": "countdown on each machine", **{w: w for w in workloads}}
    header = ["program", "engine or peer", "ns per iteration", "spread (min–max)", "ratio to Lua 5.4",
              "ratio to native", "instructions per iteration", "ns per instruction",
              "in-process ns per instruction", "count"]
    table = []
    for r in rows:
        g = r["group"]
        lua, native = base(g, "lua54"), base(g, "native")
        ip = in_process(r)
        table.append([
            titles[g], r["label"], num(r["mean"]), f"{num(r['lo'])}–{num(r['hi'])}",
            f"{r['mean'] / lua:.2f}×" if lua else "—",
            f"{r['mean'] / native:.1f}×" if native else "—",
            num(r["per_instruction"]) if "per_instruction" in r else "—",
            f"{num(r['ns_instr'])} ({num(r['ns_instr_lo'])}–{num(r['ns_instr_hi'])})"
            if "ns_instr" in r else "—",
            num(ip) if ip is not None else "—",
            (f"M = {r['p']}" if g == "nested" else f"N = {r['p']}")])
    # The engines under a step budget, beside their unlimited runs.
    budget_header = ["program", "engine", "ns per iteration, unlimited", "under --max-steps",
                     "ratio"]
    budget = []
    for r in rows:
        if r["runner"].endswith("-steps"):
            free = base(r["group"], r["runner"][:-len("-steps")])
            if free:
                budget.append([titles[r["group"]], r["label"].split(",")[0], num(free),
                               num(r["mean"]), f"{r['mean'] / free:.2f}×"])

    def markdown(header, table, left=2):
        lines = ["| " + " | ".join(header) + " |",
                 "|" + "|".join("---" if i < left else "---:" for i in range(len(header))) + "|"]
        lines += ["| " + " | ".join(row) + " |" for row in table]
        return "\n".join(lines)

    def plain(header, table, left=2):
        widths = [max(len(x) for x in col) for col in zip(header, *table)]
        fmt = lambda row: "  ".join(c.ljust(w) if i < left else c.rjust(w)
                                    for i, (c, w) in enumerate(zip(row, widths)))
        return "\n".join([fmt(header), "  ".join("-" * w for w in widths)] + [fmt(r) for r in table])

    # The same figures in short: ns per iteration by program, and the machines per instruction.
    programs = [g for g in loops + workloads if any(r["group"] == g for r in rows)]
    runners = []
    for r in rows:
        if r["group"] in programs and r["runner"] not in runners and not r["runner"].endswith("-steps"):
            runners.append(r["runner"])
    def cell(g, runner):
        for r in rows:
            if r["group"] == g and r["runner"] == runner:
                lua = base(g, "lua54")
                return f"{num(r['mean'])} ({r['mean'] / lua:.2f}× Lua)" if lua else num(r["mean"])
        return "—"
    summary_header = ["ns per iteration"] + programs
    summary = [[next(r["label"] for r in rows if r["runner"] == x)] + [cell(g, x) for g in programs]
               for x in runners]
    machines_header = ["countdown on each machine", "ns per instruction", "in-process (Google Benchmark)"]
    machines = [[r["label"], num(r["ns_instr"]), num(in_process(r)) if in_process(r) is not None else "—"]
                for r in rows if r["group"] == "machines"]

    print()
    print(f"{date}, {cpu_model}, pinned to CPU {cpu}, load average {load_average} as the timing began")
    print(plain(header, table))
    print()
    print(plain(summary_header, summary, 1))
    print()
    print(plain(machines_header, machines, 1))
    if budget:
        print()
        print(plain(budget_header, budget))

    # Targets of the design, read off the figures.
    def fig(group, runner, key="mean"):
        for r in rows:
            if r["group"] == group and r["runner"] == runner:
                return r.get(key)
        return None
    notes = []
    for g in loops:
        py = fig(g, "python3")
        for e in engines.split():
            v = fig(g, e)
            if v is not None and py:
                notes.append(f"{g}: {dict(reference='reference stack machine', fast='fast engine', jit='native tier')[e]} "
                             f"{num(v)} ns vs Python 3 {num(py)} ns per iteration "
                             f"({'faster' if v < py else 'slower'})")
    inl, reg = fig("machines", "inlined", "ns_instr"), fig("machines", "registermachine", "ns_instr")
    if inl and reg:
        notes.append(f"inlined register machine: {num(inl)} ns per instruction "
                     f"({'at most' if inl <= 1.5 else 'above'} the 1.5 ns aimed at), "
                     f"{'faster' if inl < reg else 'not faster'} than the register machine's {num(reg)} "
                     f"({inl / reg:.2f}× its time)")
    # The fast engine's target: at most 0.6x Lua 5.4's time on every program.
    for g in programs:
        fast, lua = fig(g, "fast"), fig(g, "lua54")
        if fast and lua:
            notes.append(f"{g}: fast engine {fast / lua:.2f}× Lua 5.4 "
                         f"({'within' if fast / lua <= 0.6 else 'beyond'} 0.6×)")
    # Under a step budget never reached: within 1.5x of the unlimited run.
    for g in programs:
        for e in ("fast", "jit"):
            free, counted = fig(g, e), fig(g, e + "-steps")
            if free and counted:
                notes.append(f"{g}: {dict(fast='fast engine', jit='native tier')[e]} under --max-steps "
                             f"{counted / free:.2f}× its unlimited run "
                             f"({'within' if counted / free <= 1.5 else 'beyond'} 1.5×)")
    # The native tier's targets: within 2x of C++ -O2 (1.3x the stretch), ahead of LuaJIT's JIT.
    for g in programs:
        jit, native, luajit = fig(g, "jit"), fig(g, "native"), fig(g, "luajit")
        if jit and native and luajit:
            r = jit / native
            notes.append(f"{g}: native tier {num(jit)} ns, {r:.2f}× C++ -O2 "
                         f"({'within' if r <= 2 else 'beyond'} 2×, "
                         f"{'within' if r <= 1.3 else 'beyond'} 1.3×), "
                         f"{'faster' if jit < luajit else 'not faster'} than LuaJIT's JIT ({num(luajit)} ns)")

    # Translation by the native tier, in-process: ns per bytecode instruction.
    translation = []
    for path in gbench_files:
        with open(path) as f:
            for b in json.load(f).get("benchmarks", []):
                if b["name"].startswith("translate/") and "ns_per_instruction" in b:
                    translation.append((b["name"][len("translate/"):], b["ns_per_instruction"] * 1e9))

    # The straight-line program, whole process on each engine (hyperfine, same run).
    straight = []
    if straight_json != "none":
        with open(straight_json) as f:
            for result in json.load(f)["results"]:
                engine = re.search(r"--engine=(\w+)", result["command"]).group(1)
                straight.append((engine, statistics.mean(result["times"]) * 1e3,
                                 min(result["times"]) * 1e3, max(result["times"]) * 1e3))
        if len(straight) == 2:
            (_, fast_ms, _, _), (_, jit_ms, _, _) = straight
            notes.append(f"10^6 straight-line statements, whole process: native tier {jit_ms:.0f} ms, "
                         f"fast engine {fast_ms:.0f} ms ({'not slower' if jit_ms <= fast_ms else 'slower'})")

    print()
    for n in notes:
        print("  " + n)
    for name, ns in translation:
        print(f"  translation ({name}): {num(ns)} ns per bytecode instruction")

    # ---- the chart ------------------------------------------------------------------------------
    # Two panels, each a dot plot on a log axis: a dot's position is its figure and its label
    # says it, while no bar suggests by its length a proportion that a log axis does not keep.
    # The programs are shown as the ratio to C++ -O2 on the same program, with a line at 1x; the
    # machines, which run other countdown loops, as ns per executed instruction with ns per
    # iteration beside it.
    colours = {"reference": "#2166ac", "fast": "#67a9cf", "jit": "#b2182b", "lua54": "#762a83",
               "fast-steps": "#92c5de", "jit-steps": "#ef8a62",
               "luajit-joff": "#c2a5cf", "luajit": "#9970ab", "python3": "#e08214",
               "native": "#636363", "registermachine": "#1b7837", "inlined": "#5aae61",
               "bytesized": "#a6dba0", "memorymachine": "#8c510a"}

    def panel_rows(groups, value, text):
        data, labels, y = [], [], 0.0
        for g in groups:
            members = [r for r in rows if r["group"] == g]
            if not members:
                continue
            labels.append((y, g))
            y += 1.0
            for r in members:
                v, lo, hi = value(r)
                data.append((y, max(v, 1e-3), max(lo, 1e-3), max(hi, 1e-3),
                             int(colours[r["runner"]][1:], 16), r["label"], text(r, v)))
                y += 1.0
            y += 0.5
        return data, labels, y

    def ratio(r):
        n = base(r["group"], "native")
        return r["mean"] / n, r["lo"] / n, r["hi"] / n

    def per_instruction(r):
        return r["ns_instr"], r["ns_instr_lo"], r["ns_instr_hi"]

    def machine_text(r, v):
        # The stack machine's engines count the reference's bytecode instructions, whatever
        # the engine makes of them.
        unit = "ns/bytecode instr." if r["runner"] in ("reference", "fast", "jit") else "ns/instr."
        return f"{num(v)} {unit}, {num(r['mean'])} ns/iteration"

    program_groups = [g for g in programs if base(g, "native")]
    top, top_labels, top_y = panel_rows(program_groups, ratio,
                                        lambda r, v: f"{v:.1f}×  ({num(r['mean'])} ns/iteration)")
    bottom, bottom_labels, bottom_y = panel_rows(["machines"], per_instruction, machine_text)
    group_titles = {"countdown": "countdown", "sum": "sum", "nested": "nested (per inner pass)",
                    **{w: f"{w} (per round)" for w in workloads},
                    "machines": "countdown on each machine "
                                "(stack machine: per reference bytecode instruction)"}
    chart_title = f"vmlab and its peers: time per loop iteration against C++ -O2, {date}"

    def write_dat(name, data):
        path = os.path.join(json_dir, name)
        with open(path, "w") as f:
            for d in data:
                f.write(f'{d[0]} {d[1]} {d[2]} {d[3]} {d[4]} "{d[5]}" "{d[6]}" {d[3] * 1.15}\n')
        return path

    def decades(data, at_least=None):
        values = [d[2] for d in data] + [d[3] for d in data]
        lo = 10 ** math.floor(math.log10(min(values)))
        if at_least is not None:
            lo = min(lo, at_least)
        return lo, 10 ** math.ceil(math.log10(max(values)) + 0.9)

    top_dat, bottom_dat = write_dat("chart-programs.dat", top), write_dat("chart-machines.dat", bottom)
    (t_lo, t_hi), (b_lo, b_hi) = decades(top, 0.5), decades(bottom)
    unit_height = 21
    top_h, bottom_h = 90 + unit_height * top_y, 90 + unit_height * bottom_y
    height = int(top_h + bottom_h + 60)
    svg = os.path.join(docs, "benchmarks.svg")

    def panel(dat, labels, y, lo, hi, origin, size, xlabel, baseline):
        text = f"""
    set origin 0,{origin}
    set size 1,{size}
    set logscale x
    set xrange [{lo}:{hi}]
    set yrange [{y - 0.3}:-0.8]
    set xlabel "{xlabel}" font ",12"
    unset label
    unset arrow
    """
        for yy, g in labels:
            text += f'    set label "{{/:Bold {group_titles[g]}}}" at graph 0, first {yy} left offset 0.5,0 font ",12"\n'
        if baseline:
            text += f'    set arrow from 1, graph 0 to 1, graph 1 nohead lc rgb "#333333" lw 1.5 dt 2 back\n'
            text += f'    set label "C++ -O2 = 1×" at 1, graph 1 center offset 0,0.7 font ",11" tc rgb "#333333"\n'
        text += f"""
    plot "{dat}" using 2:1:3:4 with xerrorbars pt 0 lc rgb "#555555" lw 1 notitle, \\
         "" using 2:1:5:ytic(6) with points pt 7 ps 1.1 lc rgb variable notitle, \\
         "" using 8:1:7 with labels left font ",11" tc rgb "#333333" notitle
    """
        return text

    script = f"""
    set terminal svg size 980,{height} dynamic enhanced font "Helvetica,13" background "#ffffff"
    set output "{svg}"
    set multiplot title "{chart_title}\\n{{/*0.8 {cpu_model}, one CPU, start-up subtracted; log scales, lower is better; bars: lowest to highest run}}"
    set format x "%g"
    set grid xtics ytics lc rgb "#ececec" lw 1 back
    set mxtics 10
    set border 1 lc rgb "#888888"
    set tics nomirror
    set ytics scale 0 font ",12" textcolor rgb "#333333"
    set lmargin 30
    set rmargin 6
    """
    total = top_h + bottom_h + 60
    script += panel(top_dat, top_labels, top_y, t_lo, t_hi, bottom_h / total, (top_h) / total,
                    "time per iteration ÷ that of C++ -O2 on the same program", True)
    script += panel(bottom_dat, bottom_labels, bottom_y, b_lo, b_hi, 0, bottom_h / total,
                    "ns per executed instruction", False)
    script += "    unset multiplot\n"
    with open(os.path.join(json_dir, "chart.gp"), "w") as f:
        f.write(script)
    subprocess.run(["gnuplot", os.path.join(json_dir, "chart.gp")], check=True)
    # gnuplot titles every SVG "Gnuplot"; a reader of the file (or a screen reader) gets ours.
    with open(svg) as f:
        drawn = f.read()
    drawn = re.sub(r"<title>[^<]*</title>", f"<title>{chart_title}</title>", drawn, count=1)
    with open(svg, "w") as f:
        f.write(drawn)

    # ---- docs/machines.md: the one figure it gives, from this run --------------------------------
    if inl and reg:
        machines_md = os.path.join(docs, "machines.md")
        with open(machines_md) as f:
            text = f.read()
        pattern = r"(per instruction it takes )[0-9.]+(× the register machine's time)"
        text, found = re.subn(pattern, rf"\g<1>{inl / reg:.2f}\g<2>", text)
        if found != 1:
            sys.exit("compare_report.py: docs/machines.md no longer says "
                     "\"per instruction it takes N× the register machine's time\"")
        with open(machines_md, "w") as f:
            f.write(text)

    # ---- docs/benchmarks.md ---------------------------------------------------------------------
    seconds = int(os.environ.get("COMPARE_SECONDS", "0"))
    elapsed = f"{seconds // 60} min {seconds % 60} s" if seconds else "an unrecorded time"
    counts = ", ".join(sorted({f"{titles[r['group']]}: {r['label']} "
                               f"{'M' if r['group'] == 'nested' else 'N'} = {r['p']}" for r in rows}))
    translation_md = "\n".join(
        f"| {name.replace('_', ' ').replace('/', ', ')} | {num(ns)} |" for name, ns in translation)
    if translation_md:
        translation_md = ("| translation by the native tier (in-process) | ns per bytecode instruction |\n"
                          "|---|---:|\n" + translation_md)
    straight_md = "\n".join(f"| `vmlab run --engine={e}` | {m:.0f} | {lo:.0f}–{hi:.0f} |"
                             for e, m, lo, hi in straight)
    if straight_md:
        straight_md = ("A program of 10⁶ straight-line statements (`x = + y 1`, each reading the one "
                       "before, and a print), whole process, timed by hyperfine in the same run "
                       f"({int(runs) * int(rounds)} runs each after a warm-up):\n\n"
                       "| 10⁶ statements | ms | min–max |\n|---|---:|---:|\n" + straight_md)
    with open(os.path.join(docs, "benchmarks.md"), "w") as f:
        f.write(re.sub(r"(?m)^    ", "", f"""# Benchmarks

    Measured by `bench/compare.sh` on {date}, on {cpu_model}, every process pinned to CPU {cpu}
    (load average {load_average} as the timing began), all rows on one build of the tool chain
    (`build-release/`, which the script builds first). Running `bench/compare.sh` again measures
    every figure anew and rewrites this page, its chart and the one figure of
    [the machines](machines.md) (the inlined register machine's time per instruction); this run
    took {elapsed}.
    Peers: {versions}.

    ![the programs on vmlab and its peers, and the countdown loop on each machine](benchmarks.svg)

    {markdown(summary_header, summary, 1)}

    {markdown(machines_header, machines, 1)}

    {markdown(budget_header, budget) if budget else ""}

    All figures:

    {markdown(header, table)}

    - **ns per iteration**: the mean over {int(runs) * int(rounds)} timed runs ({rounds} rounds over all rows) of (wall time of the whole process at the
      count − mean wall time at count 0) ÷ loop passes, so that start-up, compilation and exit are
      not counted. For nested an iteration is a pass of the inner loop (M × M of them); for a
      workload (gcd, collatz, primes, ring, conditions) it is one round of its fixed piece of work. **spread**
      is the lowest and the highest of the runs.
    - **ratio**: ns per iteration over that of Lua 5.4, and of the C++ version, for the same
      program. The countdown loops of the machines are other programs, so they have none.
    - **instructions per iteration**: what the machine executes per pass (bytecode instructions on
      both engines of the stack machine), counted from `--trace` at small counts. **ns per
      instruction** divides the time per iteration by it (spread in brackets).
    - **in-process**: the Google Benchmark figure for the same loop (`bench/*_bench.cpp`:
      `interpret()` inside one process, without a step limit); the chart shows the whole-process figures.
    - **count**: chosen so that one run takes about {run_seconds} s; every run's output was checked
      against the expected result, at that count and at 0, 1, 31 and 1000 (a workload: 0, 1 and 3
      rounds, against what its C++ version prints), before it was timed.
    - **under --max-steps**: the same run with a step budget it never reaches, which the engine
      counts per block of straight-line code and settles exactly where the run stops.

    {translation_md}

    {straight_md}

    How it was measured: every process pinned to one otherwise idle CPU where the machine allows
    it, but on a shared machine (load average {load_average} as the timing began, from other
    work on other CPUs), so the rows are timed in {rounds} rounds over all of them rather than
    one after the other: a slow spell of the machine falls on every row. Expect a few per cent
    between runs of this script, more on the shortest figures (the native rows).

    Design targets, as measured:

    {chr(10).join('- ' + n for n in notes)}
    """))


if __name__ == "__main__":
    steps = {"pick-cpu": pick_cpu, "calibrate": calibrate, "instructions": instructions,
             "straight-line": straight_line,
             "report": report}
    if len(sys.argv) < 2 or sys.argv[1] not in steps:
        sys.exit("usage: compare_report.py pick-cpu|calibrate|instructions|straight-line|report ARGUMENTS")
    step = steps[sys.argv[1]]
    del sys.argv[1]
    step()
