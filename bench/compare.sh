#!/usr/bin/env bash
# Measures the interpreter family side by side, in one run:
#   - the programs of bench/programs/ (the loops countdown, sum, nested, and the branchy
#     workloads gcd, collatz, primes, ring, conditions) on every engine of the stack machine, and
#     the same programs in bench/peers/ on Lua 5.4, LuaJIT (interpreter alone with -joff, and with
#     its JIT), Python 3 and native C++ (-O2);
#   - the fast engine and the native tier again under a step budget that the run never reaches
#     (--max-steps), beside their unlimited runs;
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
report_py=$root/bench/compare_report.py  # the arithmetic and the report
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
cpu=$($python "$report_py" pick-cpu || true)
if [ -n "$cpu" ] && taskset -c "$cpu" true 2>/dev/null; then
    pin=(taskset -c "$cpu")
    say "== pinned to CPU $cpu"
else
    cpu=""
    say "== not pinned (taskset is not allowed here)"
fi

# The loops take a count of passes; each workload a count of rounds of a fixed piece of work.
loops=(countdown sum nested)
workloads=(gcd collatz primes ring conditions)
is_workload() { [[ " ${workloads[*]} " == *" $1 "* ]]; }

engines=(reference)
if "$vmlab" run --help 2>&1 | grep -q -- '--engine'; then
    engines=(reference fast)
    # The native tier is built only where the platform has it; a build without it refuses it.
    printf 'printint 1\n' >"$work/programs/probe.vml"
    if "$vmlab" run --engine=jit "$work/programs/probe.vml" >/dev/null 2>&1; then
        engines+=(jit)
    else
        say "== no native tier in this build"
    fi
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
        reference | fast | jit)
            local engine=""
            [ ${#engines[@]} -gt 1 ] && engine="--engine=$runner"
            echo "$vmlab run $engine $(instantiate "$program.vml" "$p")"
            ;;
        fast-steps | jit-steps)
            # A budget far beyond any run here: what counting the steps costs.
            echo "$vmlab run --engine=${runner%-steps} --max-steps 1000000000000000 $(instantiate "$program.vml" "$p")"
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
        jit) echo "vmlab stack machine, native tier" ;;
        fast-steps) echo "fast engine, under --max-steps" ;;
        jit-steps) echo "native tier, under --max-steps" ;;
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
# the counts below stay under. A workload prints what its C++ version prints: its counts are
# capped where its result would pass 32 bits (ring wraps on 32 bits in every language).
expected_output() {
    local runner=$1 program=$2 p=$3 value
    [ "$p" -eq 0 ] && return 0
    if is_workload "$program"; then
        "$work/peers/$program" "$p"
        return
    fi
    case $program in
        countdown) value=0 ;;
        sum) value=$((p * (p + 1) / 2)) ;;
        nested) value=$((p * p)) ;;
    esac
    case $runner in
        reference | fast | jit | fast-steps | jit-steps | native) wrap32 $value ;;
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
    # A workload's round is a large piece of work; its result stays within 32 bits below the cap.
    if is_workload "$program"; then
        it=1
        case $program in gcd) cap=400000 ;; ring) cap=1000000000 ;; *) cap=2000000 ;; esac
    fi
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
    $python "$report_py" calibrate "$it" "$elapsed" "$run_seconds" "$cap" "$program"
}

# Bytecode or machine instructions executed for parameter p, beyond those of p = 0, counted from
# traces at small counts: linear in the count, and for nested quadratic in M.
instructions_beyond_start() {
    local runner=$1 program=$2 p=$3 counts=() q cmd
    local step=10
    is_workload "$program" && step=1
    # The same bytecode on every engine of the stack machine; the count is the reference's.
    # Every other machine runs a program of its own, so the count is kept per runner and
    # program: a machine's countdown is not the stack machine's.
    case $runner in fast | jit | fast-steps | jit-steps) runner=reference ;; esac
    local cache=$work/instructions-$runner-$program
    if [ ! -s "$cache" ]; then
        for q in 0 $step $((2 * step)) $((3 * step)) $((4 * step)); do
            cmd=$(command_for "$runner" "$program" "$q")
            # shellcheck disable=SC2086
            set -- $cmd && "$1" "${@:2:$(($# - 2))}" --trace "${@: -1}" 2>&1 >/dev/null | wc -l
        done >"$cache"
    fi
    mapfile -t counts <"$cache"
    $python "$report_py" instructions "$p" "$program" "$step" "${counts[@]}"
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

# Under a step budget: the engines that take one at engine speed.
budget_runners=()
for engine in fast jit; do
    [[ " ${engines[*]} " == *" $engine "* ]] && budget_runners+=("$engine-steps")
done

say "== checking every program on every runner at small counts"
for program in "${loops[@]}" "${workloads[@]}"; do
    small=(0 1 31 1000)
    is_workload "$program" && small=(0 1 3)
    for runner in "${engines[@]}" "${budget_runners[@]}" "${peer_runners[@]}"; do
        for p in "${small[@]}"; do check "$runner" "$program" "$p"; done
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
for program in "${loops[@]}" "${workloads[@]}"; do
    for runner in "${engines[@]}" "${budget_runners[@]}" "${peer_runners[@]}"; do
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

# A program of 10^6 straight-line statements, whole process: the native tier translates all of
# it before running any, so its translation must not cost more than the fast engine's run.
straight_line=none
if [[ " ${engines[*]} " == *" jit "* ]]; then
    say "== straight-line program: native tier against the fast engine"
    straight=$work/programs/straight-line.vml
    $python "$report_py" straight-line 1000000 >"$straight"
    for engine in fast jit; do
        "$vmlab" run --engine=$engine "$straight" >"$work/straight-$engine.out" ||
            fail "straight-line program on $engine failed"
    done
    cmp -s "$work/straight-fast.out" "$work/straight-jit.out" ||
        fail "straight-line program: the native tier printed other output than the fast engine"
    hyperfine_to "$work/json/straight-line.json" 1 $((runs * rounds)) \
        "$vmlab run --engine=fast $straight" "$vmlab run --engine=jit $straight"
    straight_line=$work/json/straight-line.json
fi

# In-process figures (Google Benchmark, interpret() without a step limit), where they built.
gbench=()
for target in programs_bench registermachine_bench small_machines_bench jit_bench; do
    binary=$build/bench/$target
    [ -x "$binary" ] || continue
    # The programs' folder named outright: a build through ccache may know its sources only
    # by relative paths.
    if VMLAB_BENCH_PROGRAMS=$programs "${pin[@]}" "$binary" --benchmark_min_time=0.2 --benchmark_format=json \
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

# The run's own length so far (build, checks, timing), for the page to say what a new run costs.
COMPARE_SECONDS=$(($(date +%s) - started)) $python "$report_py" report "$rows" "$work/json" "$root/docs" "$cpu_model" "${cpu:-none}" "$versions" \
    "$(date -u '+%Y-%m-%d %H:%M UTC')" "${engines[*]}" "$runs" "$rounds" "$run_seconds" \
    "$load_average" "$straight_line" "${gbench[@]}"

say "== done in $(($(date +%s) - started)) s: docs/benchmarks.md, docs/benchmarks.svg"
