#!/usr/bin/env bash
# Times random programs (bench/random/generate.py) on the native tier, with each of its
# compilers, against their C++ twins built with g++ -O2, in one run on one pinned CPU, and
# prints each program's ratios and their median and worst. Output is checked equal first.
#   bench/random/compare.sh [FIRST_SEED [COUNT [N]]]     (default 1 12 2000000)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
vmlab="${VMLAB:-$root/build/vmlab}"
first=${1:-1}
count=${2:-12}
n=${3:-2000000}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
pin=()
command -v taskset >/dev/null && pin=(taskset -c "${CPU:-2}")
now() { date +%s%N; }
ratios_t=()
ratios_p=()
for seed in $(seq "$first" $((first + count - 1))); do
    python3 "$root/bench/random/generate.py" "$seed" "$work"
    sed "s/@N@/$n/" "$work/$seed.vml" >"$work/$seed.run.vml"
    g++ -O2 -o "$work/$seed" "$work/$seed.cpp"
    want="$("$work/$seed" "$n")"
    for compiler in translator pipeline; do
        got="$("$vmlab" run --native-compiler "$compiler" "$work/$seed.run.vml")"
        if [ "$got" != "$want" ]; then
            echo "seed $seed: $compiler printed $got, the twin $want" >&2
            exit 1
        fi
    done
    t0=$(now); "${pin[@]}" "$work/$seed" "$n" >/dev/null; t1=$(now)
    "${pin[@]}" "$vmlab" run --native-compiler translator "$work/$seed.run.vml" >/dev/null; t2=$(now)
    "${pin[@]}" "$vmlab" run --native-compiler pipeline "$work/$seed.run.vml" >/dev/null; t3=$(now)
    cpp=$((t1 - t0)); translator=$((t2 - t1)); pipeline=$((t3 - t2))
    rt=$(python3 -c "print(f'{$translator/$cpp:.2f}')")
    rp=$(python3 -c "print(f'{$pipeline/$cpp:.2f}')")
    ratios_t+=("$rt"); ratios_p+=("$rp")
    printf 'seed %3d  g++ -O2 %6d ms  translator %5sx  pipeline %5sx\n' "$seed" $((cpp / 1000000)) "$rt" "$rp"
done
python3 - "${ratios_t[*]}" "${ratios_p[*]}" <<'PY'
import statistics, sys
for name, text in (("translator", sys.argv[1]), ("pipeline", sys.argv[2])):
    values = [float(v) for v in text.split()]
    print(f"{name}: median {statistics.median(values):.2f}x, worst {max(values):.2f}x of g++ -O2")
PY
