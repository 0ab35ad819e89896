#!/usr/bin/env python3
"""The arithmetic and the report of bench/compare.sh, one subcommand per step:

  compare_report.py pick-cpu
  compare_report.py calibrate IT ELAPSED_NS SECONDS CAP PROGRAM
  compare_report.py instructions P PROGRAM COUNT...
  compare_report.py report ROWS JSON_DIR DOCS CPU_MODEL CPU VERSIONS DATE ENGINES RUNS ROUNDS
                           RUN_SECONDS LOAD_AVERAGE [GBENCH_JSON...]

Each reads its arguments as sys.argv[1:] once the subcommand word is taken off.
"""
import json, math, os, statistics, subprocess, sys, time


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
    p, program = int(sys.argv[1]), sys.argv[2]
    c = [int(v) for v in sys.argv[3:]]
    if program == "nested":
        # c(M) = a M^2 + b M + c0, from M = 10, 20, 30; M = 40 checks the fit
        d1, d2 = c[2] - c[1], c[3] - c[2]
        a = (d2 - d1) / 200
        b = d1 / 10 - 30 * a
        c0 = c[1] - 100 * a - 10 * b
        f = lambda m: a * m * m + b * m + c0
        assert abs(f(40) - c[4]) < 0.5, "nested: instruction count is not quadratic in M"
    else:
        a = (c[2] - c[1]) / 10
        c0 = c[1] - 10 * a
        f = lambda n: a * n + c0
        assert all(abs(f(n) - v) < 0.5 for n, v in zip((20, 30, 40), c[2:])), "count not linear"
    print(round(f(p)) - c[0])


def report():

    (rows_file, json_dir, docs, cpu_model, cpu, versions, date, engines, runs, rounds, run_seconds,
     load_average) = sys.argv[1:13]
    gbench_files = sys.argv[13:]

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
                    if r["group"] == "countdown" and r["runner"] in ("reference", "fast")]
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

    titles = {"countdown": "countdown", "sum": "sum", "nested": "nested",
              "machines": "countdown on each machine"}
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
    programs = [g for g in ("countdown", "sum", "nested") if any(r["group"] == g for r in rows)]
    runners = []
    for r in rows:
        if r["group"] in programs and r["runner"] not in runners:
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

    # Targets of the design, read off the figures.
    def fig(group, runner, key="mean"):
        for r in rows:
            if r["group"] == group and r["runner"] == runner:
                return r.get(key)
        return None
    notes = []
    for g in ("countdown", "sum", "nested"):
        py = fig(g, "python3")
        for e in engines.split():
            v = fig(g, e)
            if v is not None and py:
                notes.append(f"{g}: {dict(reference='reference stack machine', fast='fast engine')[e]} "
                             f"{num(v)} ns vs Python 3 {num(py)} ns per iteration "
                             f"({'faster' if v < py else 'slower'})")
    inl, reg = fig("machines", "inlined", "ns_instr"), fig("machines", "registermachine", "ns_instr")
    if inl and reg:
        notes.append(f"inlined register machine: {num(inl)} ns per instruction "
                     f"({'at most' if inl <= 1.5 else 'above'} the 1.5 ns aimed at), "
                     f"{'faster' if inl < reg else 'not faster'} than the register machine's {num(reg)}")
    print()
    for n in notes:
        print("  " + n)

    # ---- the chart ------------------------------------------------------------------------------
    colours = {"reference": "#2166ac", "fast": "#67a9cf", "lua54": "#762a83", "luajit-joff": "#c2a5cf",
               "luajit": "#9970ab", "python3": "#e08214", "native": "#636363",
               "registermachine": "#1b7837", "inlined": "#5aae61", "bytesized": "#a6dba0",
               "memorymachine": "#8c510a"}
    units = {"countdown": "ns per loop iteration", "sum": "ns per loop iteration",
             "nested": "ns per inner-loop iteration", "machines": "ns per executed instruction"}
    data, labels, y = [], [], 0.0
    for g in ("countdown", "sum", "nested", "machines"):
        members = [r for r in rows if r["group"] == g]
        if not members:
            continue
        labels.append((y, f"{titles[g]}  ({units[g]})"))
        y += 1.0
        for r in members:
            v = r["ns_instr"] if g == "machines" else r["mean"]
            lo = r["ns_instr_lo"] if g == "machines" else r["lo"]
            hi = r["ns_instr_hi"] if g == "machines" else r["hi"]
            ip = in_process(r) if g == "machines" else in_process(r, gb_iteration)
            data.append((y, max(v, 1e-3), max(lo, 1e-3), max(hi, 1e-3), colours[r["runner"]],
                         r["label"], num(v), ip if ip else "NaN"))
            y += 1.0
        y += 0.6
    values = [d[1] for d in data] + [d[3] for d in data] + [d[7] for d in data if d[7] != "NaN"]
    xmin = 10 ** math.floor(math.log10(min(values)))
    xmax = 10 ** math.ceil(math.log10(max(values)) + 0.35)
    height = int(110 + 22 * y)
    dat = os.path.join(json_dir, "chart.dat")
    with open(dat, "w") as f:
        for d in data:
            f.write(f'{d[0]} {d[1]} {d[2]} {d[3]} {int(d[4][1:], 16)} "{d[5]}" "{d[6]}" {d[7]} {max(d[3], d[7] if d[7] != "NaN" else 0) * 1.12}\n')
    script = f"""
    set terminal svg size 960,{height} dynamic enhanced font "Helvetica,13" background "#ffffff"
    set output "{os.path.join(docs, 'benchmarks.svg')}"
    set title "vmlab and its peers, {date}\\n{{/*0.8 {cpu_model}, one CPU, start-up subtracted, nanoseconds on a log scale; lower is better}}"
    set logscale x
    set xrange [{xmin}:{xmax}]
    set yrange [{y - 0.4}:-0.8]
    set format x "%g"
    set grid xtics lc rgb "#e4e4e4" lw 1 back
    set mxtics 10
    set border 1 lc rgb "#888888"
    set tics nomirror
    set ytics scale 0 font ",12" textcolor rgb "#333333"
    set lmargin 28
    set rmargin 4
    set style fill solid 0.9 noborder
    set key outside below center horizontal samplen 1 font ",11"
    """
    for yy, text in labels:
        script += f'set label "{{/:Bold {text}}}" at graph 0, first {yy} left offset 0.5,0 font ",13"\n'
    script += f"""
    plot "{dat}" using ({xmin}):1:({xmin}):2:($1-0.38):($1+0.38):5:ytic(6) with boxxyerror lc rgb variable notitle, \\
         "" using 2:1:3:4 with xerrorbars pt 0 lc rgb "#333333" lw 1 title "spread over the runs", \\
         "" using 8:1:($8/1.03):($8*1.03):($1-0.45):($1+0.45) with boxxyerror fs solid 1.0 lc rgb "#d6604d" title "in-process (Google Benchmark)", \\
         "" using 9:1:7 with labels left font ",11" tc rgb "#333333" notitle
    """
    with open(os.path.join(json_dir, "chart.gp"), "w") as f:
        f.write(script)
    subprocess.run(["gnuplot", os.path.join(json_dir, "chart.gp")], check=True)

    # ---- docs/benchmarks.md ---------------------------------------------------------------------
    counts = ", ".join(sorted({f"{titles[r['group']]}: {r['label']} "
                               f"{'M' if r['group'] == 'nested' else 'N'} = {r['p']}" for r in rows}))
    with open(os.path.join(docs, "benchmarks.md"), "w") as f:
        f.write(f"""# Benchmarks

    Measured by `bench/compare.sh` on {date}, on {cpu_model}, every process pinned to CPU {cpu}
    (load average {load_average} as the timing began).
    Peers: {versions}.

    ![the programs on vmlab and its peers, and the countdown loop on each machine](benchmarks.svg)

    {markdown(summary_header, summary, 1)}

    {markdown(machines_header, machines, 1)}

    All figures:

    {markdown(header, table)}

    - **ns per iteration**: the mean over {int(runs) * int(rounds)} timed runs ({rounds} rounds over all rows) of (wall time of the whole process at the
      count − mean wall time at count 0) ÷ loop passes, so that start-up, compilation and exit are
      not counted. For nested an iteration is a pass of the inner loop (M × M of them). **spread**
      is the lowest and the highest of the runs.
    - **ratio**: ns per iteration over that of Lua 5.4, and of the C++ version, for the same
      program. The countdown loops of the machines are other programs, so they have none.
    - **instructions per iteration**: what the machine executes per pass (bytecode instructions on
      both engines of the stack machine), counted from `--trace` at small counts. **ns per
      instruction** divides the time per iteration by it (spread in brackets).
    - **in-process**: the Google Benchmark figure for the same loop (`bench/*_bench.cpp`:
      `interpret()` inside one process, without a step limit), drawn as a red mark in the chart.
    - **count**: chosen so that one run takes about {run_seconds} s; every run's output was checked
      against the expected result, at that count and at 0, 1, 31 and 1000, before it was timed.

    Design targets, as measured:

    {chr(10).join('- ' + n for n in notes)}
    """)


if __name__ == "__main__":
    steps = {"pick-cpu": pick_cpu, "calibrate": calibrate, "instructions": instructions,
             "report": report}
    if len(sys.argv) < 2 or sys.argv[1] not in steps:
        sys.exit("usage: compare_report.py pick-cpu|calibrate|instructions|report ARGUMENTS")
    step = steps[sys.argv[1]]
    del sys.argv[1]
    step()
