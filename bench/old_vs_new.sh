#!/usr/bin/env bash
# Compares the in-process benchmarks of two builds of vmlab, alternating them on one CPU so that
# a slow spell of a shared machine falls on both:
#   bench/old_vs_new.sh OLD_BUILD_DIR NEW_BUILD_DIR [ROUNDS]
# (for instance a worktree of an earlier commit built with `cmake --preset release`). Prints
# the median real time of each benchmark on each side and their ratio.
set -euo pipefail
old=${1:?usage: bench/old_vs_new.sh OLD_BUILD_DIR NEW_BUILD_DIR [ROUNDS]}/bench
new=${2:?usage: bench/old_vs_new.sh OLD_BUILD_DIR NEW_BUILD_DIR [ROUNDS]}/bench
rounds=${3:-3}
cpu=${CPU:-$(($(nproc) - 1))}
raw=$(mktemp)
trap 'rm -f "$raw"' EXIT
for _ in $(seq "$rounds"); do
    for bench in registermachine_bench small_machines_bench stackmachine_bench fast_engine_bench; do
        for side in old new; do
            dir=$old
            [ "$side" = new ] && dir=$new
            [ -x "$dir/$bench" ] || continue
            taskset -c "$cpu" "$dir/$bench" --benchmark_filter='^(BM_|Countdown|Sum|reference|fast)' \
                --benchmark_format=csv 2>/dev/null | grep -v '^name' | sed "s/^/$side,/" >>"$raw"
        done
    done
done
python3 - "$raw" <<'PY'
import collections, csv, statistics, sys
times = collections.defaultdict(lambda: collections.defaultdict(list))
for row in csv.reader(open(sys.argv[1])):
    times[row[1]][row[0]].append(float(row[3]))
print(f"{'benchmark':50s} {'old':>10s} {'new':>10s} {'new/old':>8s}")
for name, sides in times.items():
    if sides.get("old") and sides.get("new"):
        old, new = statistics.median(sides["old"]), statistics.median(sides["new"])
        print(f"{name:50s} {old:10.2f} {new:10.2f} {new / old:8.2f}")
PY
