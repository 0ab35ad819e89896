#!/usr/bin/env bash
# Generated programs on every engine of vmlab beside their C++ (g++ -O2), Lua 5.4 and LuaJIT
# twins, and straight-line programs beside Lua 5.4, in one run, pinned to one CPU where that is
# allowed. See bench/README.md ("Generated programs") and bench/generated/run.py.
#
#   bench/generated.sh                       seeds 1-12, straight lines of 10^4 to 10^6
#   SEEDS=1-4 ROUNDS=5 RUNS=3 bench/generated.sh
#   VMLAB=build/vmlab bench/generated.sh     another build (default: build-release/, built here)
#   STRAIGHT= bench/generated.sh             no straight-line rows
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3

if [ -z "${VMLAB:-}" ]; then
    "$root/scripts/install-deps.sh" --bench >&2
    cmake --preset release -S "$root" >/dev/null
    cmake --build "$root/build-release" --target vmlab >&2
    VMLAB=$root/build-release/vmlab
fi

pin=none
cpu=$($python "$root/bench/compare_report.py" pick-cpu || true)
if [ -n "$cpu" ] && taskset -c "$cpu" true 2>/dev/null; then pin=$cpu; fi

exec $python "$root/bench/generated/run.py" --vmlab "$VMLAB" --cxx "${CXX:-g++}" \
    --seeds "${SEEDS:-1-12}" --rounds "${ROUNDS:-3}" --runs "${RUNS:-2}" \
    --seconds "${RUN_SECONDS:-0.3}" --pin "$pin" \
    --straight "${STRAIGHT-10000,100000,300000,1000000}" \
    --work "$root/build-release/generated"
