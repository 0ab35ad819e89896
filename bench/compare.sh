#!/usr/bin/env bash
# Measures the interpreter family side by side, in one run:
#   - the three programs of bench/programs/ (countdown, sum, nested) on every engine of the stack
#     machine, and the same programs in bench/peers/ on Lua 5.4, LuaJIT (interpreter alone with
#     -joff, and with its JIT), Python 3 and native C++ (-O2);
#   - the countdown loop on every machine of the family, per executed instruction.
# Every process is timed whole with hyperfine, pinned to one CPU where that is allowed, and the
# start-up cost is taken off by timing the same command with a count of 0. Each run's output is
# checked against the expected result before it is timed. Writes the table to standard output
# and to docs/benchmarks.md, and the chart to docs/benchmarks.svg.
#
#   bench/compare.sh            everything (installs what is missing, builds build-release/)
#   RUN_SECONDS=0.1 bench/compare.sh   shorter timed runs (default 0.2 s each)
#   ROUNDS=5 RUNS=3 bench/compare.sh   more of them (default 3 rounds of 2 runs per row)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-release
work=$build/compare
programs=$root/bench/programs
peers=$root/bench/peers
run_seconds=${RUN_SECONDS:-0.2}
runs=${RUNS:-2}      # timed runs of each row in each round
rounds=${ROUNDS:-3}
started=$(date +%s)

say() { printf '%s\n' "$*" >&2; }
fail() { say "compare.sh: $*"; exit 1; }

case "$root$work" in *[[:space:]]*) fail "the path of the repository must not contain blanks" ;; esac

# ---- tools and build ------------------------------------------------------------------------

say "== dependencies"
"$root/scripts/install-deps.sh" --bench >&2

python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3  # Debian's, not a shim in PATH

say "== release build ($build)"
cmake --preset release -S "$root" >/dev/null
cmake --build "$build" --target vmlab >&2
vmlab=$build/vmlab
# The in-process figures are a cross-check; a benchmark that does not build only loses them.
bench_targets=()
for source in "$root"/bench/*_bench.cpp; do
    bench_targets+=("$(basename "${source%.cpp}")")
done
if ! cmake --build "$build" --target "${bench_targets[@]}" >&2; then
    say "warning: the Google Benchmark programs did not build; no in-process figures"
fi

rm -rf "$work"
mkdir -p "$work/programs" "$work/peers" "$work/json"
for source in "$peers"/*.cpp; do
    "${CXX:-g++}" -std=c++20 -O2 -o "$work/peers/$(basename "${source%.cpp}")" "$source"
done

# One CPU for every timed process: of those this shell may use, the one that was idle longest
# over half a second (other work on the machine keeps to its CPUs for a while).
pin=()
cpu=$($python - <<'PICK' || true
import os, time
def idle():
    with open("/proc/stat") as f:
        return {int(w[0][3:]): int(w[4]) + int(w[5]) for w in (l.split() for l in f)
                if w[0].startswith("cpu") and w[0] != "cpu"}
allowed = os.sched_getaffinity(0)
before = idle(); time.sleep(0.5); after = idle()
print(max(sorted(allowed), key=lambda c: after.get(c, 0) - before.get(c, 0)))
PICK
)
if [ -n "$cpu" ] && taskset -c "$cpu" true 2>/dev/null; then
    pin=(taskset -c "$cpu")
    say "== pinned to CPU $cpu"
else
    cpu=""
    say "== not pinned (taskset is not allowed here)"
fi

engines=(reference)
if "$vmlab" run --help 2>&1 | grep -q -- '--engine'; then
    engines=(reference fast)
fi

# ---- what runs ------------------------------------------------------------------------------

# A copy of a program of bench/programs/ with its count written in; prints its path.
instantiate() {
    local name=$1 p=$2
    local out="$work/programs/${name%.*}-$p.${name##*.}"
    sed -e "s/@N@/$p/g" -e "s/@M@/$p/g" "$programs/$name" >"$out"
    printf '%s\n' "$out"
}

# The command line of a runner for a program at parameter p (the count; M for nested), as words.
command_for() {
    local runner=$1 program=$2 p=$3
    case $runner in
        reference | fast)
            local engine=""
            [ ${#engines[@]} -gt 1 ] && engine="--engine=$runner"
            echo "$vmlab run $engine $(instantiate "$program.vml" "$p")"
            ;;
        lua54) echo "lua5.4 $peers/$program.lua $p" ;;
        luajit-joff) echo "luajit -joff $peers/$program.lua $p" ;;
        luajit) echo "luajit $peers/$program.lua $p" ;;
        python3) echo "$python $peers/$program.py $p" ;;
        native) echo "$work/peers/$program $p" ;;
        registermachine) echo "$vmlab reg $(instantiate countdown.reg "$p")" ;;
        inlined) echo "$vmlab reg --inlined $(instantiate countdown.reg "$p")" ;;
        bytesized) echo "$vmlab si --const 0=$p $programs/countdown.si" ;;
        memorymachine) echo "$vmlab mem $(instantiate countdown.mem "$p")" ;;
        *) fail "unknown runner $runner" ;;
    esac
}

label_of() {
    case $1 in
        reference) echo "vmlab stack machine, reference" ;;
        fast) echo "vmlab stack machine, fast engine" ;;
        lua54) echo "Lua 5.4" ;;
        luajit-joff) echo "LuaJIT -joff (interpreter)" ;;
        luajit) echo "LuaJIT (JIT)" ;;
        python3) echo "Python 3" ;;
        native) echo "C++ -O2 (native)" ;;
        registermachine) echo "register machine" ;;
        inlined) echo "inlined register machine" ;;
        bytesized) echo "byte-sized machine" ;;
        memorymachine) echo "memory machine" ;;
    esac
}

is_vmlab() {
    case $1 in lua54 | luajit-joff | luajit | python3 | native) return 1 ;; esac
    return 0
}

# Loop passes for parameter p: nested runs M * M inner passes.
iterations_of() {
    if [ "$1" = nested ]; then echo $(($2 * $2)); else echo "$2"; fi
}

wrap32() {
    local v=$(($1 & 0xffffffff))
    [ $v -ge 2147483648 ] && v=$((v - 4294967296))
    echo $v
}

# What a runner prints for a program at parameter p. vmlab and the C++ peer compute on 32 bits
# and wrap; Lua 5.4 and Python do not; LuaJIT computes in doubles, exact below 2^53, which
# the counts below stay under.
expected_output() {
    local runner=$1 program=$2 p=$3 value
    [ "$p" -eq 0 ] && return 0
    case $program in
        countdown) value=0 ;;
        sum) value=$((p * (p + 1) / 2)) ;;
        nested) value=$((p * p)) ;;
    esac
    case $runner in
        reference | fast | native) wrap32 $value ;;
        *) echo $value ;;
    esac
}

# A machine's countdown has printed nothing; its state says it halted with the counter at 0.
machine_state_ok() {
    local runner=$1 state=$2
    grep -qx 'status: halted' <<<"$state" || return 1
    case $runner in
        memorymachine) [ "$(sed -n 's/^memory: //p' <<<"$state" | cut -d' ' -f13)" = 0 ] ;;
        *) [ "$(sed -n 's/^registers: //p' <<<"$state" | cut -d' ' -f1)" = 0 ] ;;
    esac
}

# Runs a runner at parameter p and checks what it printed (and, for a machine, its state).
check() {
    local runner=$1 program=$2 p=$3 out state cmd
    cmd=$(command_for "$runner" "$program" "$p")
    case $runner in
        registermachine | inlined | bytesized | memorymachine)
            # shellcheck disable=SC2086
            state=$(set -- $cmd && "$1" "${@:2:$(($# - 2))}" --state "${@: -1}" 2>&1 >/dev/null) ||
                fail "$cmd: exit status $?"
            machine_state_ok "$runner" "$state" || fail "$cmd: unexpected end state: $state"
            ;;
        *)
            # shellcheck disable=SC2086
            out=$($cmd) || fail "$cmd: exit status $?"
            out=$(printf '%s' "$out" | tr -d '\n')
            [ "$out" = "$(expected_output "$runner" "$program" "$p")" ] ||
                fail "$cmd printed '$out', expected '$(expected_output "$runner" "$program" "$p")'"
            ;;
    esac
}

now_ns() { date +%s%N; }

# Wall time of one pinned run, in nanoseconds.
time_once() {
    local start
    start=$(now_ns)
    # shellcheck disable=SC2046
    "${pin[@]}" $(command_for "$@") >/dev/null 2>&1 || fail "$(command_for "$@") failed"
    echo $(($(now_ns) - start))
}

# Parameter p for which one run takes about run_seconds beyond start-up, found by growing a
# trial count until its run is long enough to scale from. The largest count keeps every
# result exact: LuaJIT's doubles below 2^53, and literals of the language below 2^31.
calibrate() {
    local runner=$1 program=$2 cap=1000000000 it=20000 base elapsed p
    [ "$program" = sum ] && [[ $runner == luajit* ]] && cap=130000000
    base=$(time_once "$runner" "$program" 0)
    while :; do
        p=$it
        [ "$program" = nested ] && p=$($python -c "import math; print(max(1, math.isqrt($it)))")
        elapsed=$(($(time_once "$runner" "$program" "$p") - base))
        if [ $elapsed -ge 40000000 ] || [ "$it" -ge "$cap" ]; then break; fi
        it=$((it * 8))
        [ "$it" -gt "$cap" ] && it=$cap
    done
    [ $elapsed -lt 1 ] && elapsed=1
    $python - "$it" "$elapsed" "$run_seconds" "$cap" "$program" <<'EOF'
import math, sys
it, elapsed, seconds, cap, program = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
target = min(cap, max(1, round(it * seconds * 1e9 / elapsed)))
print(max(1, math.isqrt(target)) if program == "nested" else target)
EOF
}

# Bytecode or machine instructions executed for parameter p, beyond those of p = 0, counted from
# traces at small counts: linear in the count, and for nested quadratic in M.
instructions_beyond_start() {
    local runner=$1 program=$2 p=$3 counts=() q cmd
    [ "$runner" = fast ] && runner=reference  # the same bytecode; the count is the reference's
    for q in 0 10 20 30 40; do
        cmd=$(command_for "$runner" "$program" "$q")
        # shellcheck disable=SC2086
        counts+=("$(set -- $cmd && "$1" "${@:2:$(($# - 2))}" --trace "${@: -1}" 2>&1 >/dev/null | wc -l)")
    done
    $python - "$p" "$program" "${counts[@]}" <<'EOF'
import sys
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
EOF
}

hyperfine_to() {
    local json=$1 warmup=$2 count=$3
    shift 3
    "${pin[@]}" hyperfine -N --style none --warmup "$warmup" --runs "$count" \
        --export-json "$json" "$@" </dev/null >/dev/null 2>"$json.log" ||
        fail "hyperfine failed: $(cat "$json.log")"
}

# ---- check at a small count -----------------------------------------------------------------

peer_runners=(lua54 luajit-joff luajit python3 native)
machine_runners=(registermachine inlined bytesized memorymachine)

say "== checking every program on every runner at small counts"
for program in countdown sum nested; do
    for runner in "${engines[@]}" "${peer_runners[@]}"; do
        for p in 0 1 31 1000; do check "$runner" "$program" "$p"; done
    done
done
for runner in "${machine_runners[@]}"; do
    for p in 0 1 31 1000; do check "$runner" countdown "$p"; done
done

# ---- timing ---------------------------------------------------------------------------------

rows=$work/rows.tsv
: >"$rows"

# Calibrates a row, checks its output at the chosen count, counts its instructions and records
# it: group, runner, label, parameter, loop passes, instructions beyond count 0 (- for a
# peer), file name, program.
prepare() {
    local group=$1 runner=$2 program=$3 p iterations instructions=-
    p=$(calibrate "$runner" "$program")
    check "$runner" "$program" "$p"
    iterations=$(iterations_of "$program" "$p")
    is_vmlab "$runner" && instructions=$(instructions_beyond_start "$runner" "$program" "$p")
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$group" "$runner" "$(label_of "$runner")" "$p" \
        "$iterations" "$instructions" "$group-$runner" "$program" >>"$rows"
    say "   $group / $(label_of "$runner"): count $p"
}

say "== choosing the counts"
for program in countdown sum nested; do
    for runner in "${engines[@]}" "${peer_runners[@]}"; do
        prepare "$program" "$runner" "$program"
    done
done
for runner in "${machine_runners[@]}"; do
    prepare machines "$runner" countdown
done

load_average=$(cut -d' ' -f1 /proc/loadavg 2>/dev/null || echo unknown)

# The timed runs go round all rows several times, so that a slow spell of the machine spreads
# over every row instead of falsifying one.
for round in $(seq 1 "$rounds"); do
    say "== timing, round $round of $rounds"
    warmup=0
    [ "$round" -eq 1 ] && warmup=1
    while IFS=$'\t' read -r group runner _ p _ _ name program; do
        hyperfine_to "$work/json/$name-0-r$round.json" "$warmup" "$runs" \
            "$(command_for "$runner" "$program" 0)"
        hyperfine_to "$work/json/$name-r$round.json" "$warmup" "$runs" \
            "$(command_for "$runner" "$program" "$p")"
    done <"$rows"
done

# In-process figures (Google Benchmark, interpret() without a step limit), where they built.
gbench=()
for target in programs_bench registermachine_bench small_machines_bench; do
    binary=$build/bench/$target
    [ -x "$binary" ] || continue
    if "${pin[@]}" "$binary" --benchmark_min_time=0.2 --benchmark_format=json \
        --benchmark_out="$work/json/$target.json" >/dev/null 2>"$work/json/$target.log"; then
        gbench+=("$work/json/$target.json")
    else
        say "warning: $target failed; see $work/json/$target.log"
    fi
done

# ---- report ---------------------------------------------------------------------------------

cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
[ -n "$cpu_model" ] || cpu_model=$(uname -m)
versions="$(lua5.4 -v 2>&1 | cut -d' ' -f1-2); $(luajit -v 2>&1 | cut -d' ' -f1-2); \
$($python --version 2>&1); $("${CXX:-g++}" --version | head -n 1)"

$python - "$rows" "$work/json" "$root/docs" "$cpu_model" "${cpu:-none}" "$versions" \
    "$(date -u '+%Y-%m-%d %H:%M UTC')" "${engines[*]}" "$runs" "$rounds" "$run_seconds" \
    "$load_average" "${gbench[@]}" <<'EOF'
import json, math, os, statistics, subprocess, sys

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
EOF

say "== done in $(($(date +%s) - started)) s: docs/benchmarks.md, docs/benchmarks.svg"
