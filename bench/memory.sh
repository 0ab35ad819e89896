#!/usr/bin/env bash
# Peak memory of the command line on deeply nested programs, each beside its goal: nesting must
# cost what a flat program costs per node, and a program over the code limit must be refused as
# it is read, before its code or tree grows. Each input is just under the command line's
# 64 MiB input limit; the peak is the process's maximum resident set size (/usr/bin/time -v).
#   bench/memory.sh                  (builds build-release/vmlab first)
#   VMLAB=build/vmlab bench/memory.sh
# bench/memory_server.sh, when present, adds the server's rows.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -z "${VMLAB:-}" ]; then
    cmake --preset release -S "$root" >/dev/null
    cmake --build "$root/build-release" --target vmlab >&2
    VMLAB=$root/build-release/vmlab
fi
command -v /usr/bin/time >/dev/null || { echo "memory.sh: needs /usr/bin/time" >&2; exit 1; }

python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
size = 64 * 1024 * 1024 - 64  # under the input limit
for name, unit in (("if", "if true "), ("while", "while false ")):
    with open(f"{work}/{name}.vml", "w") as out:
        out.write(unit * ((size - 16) // len(unit)) + "printint 1\n")
PY

# Runs a command under /usr/bin/time: its peak in MB in $peak, its exit status in $status.
measure() {
    status=0
    /usr/bin/time -o "$work/time" -v "$@" >/dev/null 2>"$work/err" || status=$?
    peak=$(awk '/Maximum resident/ { printf "%.0f", $6 / 1024 }' "$work/time")
}

failed=0
row() {  # input, goal in MB, expected exit status, command...
    local input=$1 goal=$2 expected=$3
    shift 3
    measure "$VMLAB" "$@"
    local within=yes
    if [ "$peak" -gt "$goal" ] || [ "$status" -ne "$expected" ]; then
        within=no
        failed=1
    fi
    local shown="vmlab $*"
    printf '| %-43s | %-38s | %5s MB | %5s MB | %-3s |\n' "$input" "${shown//"$work"\//}" \
        "$peak" "$goal" "$within"
    [ "$status" -eq "$expected" ] || echo "  (exit status $status, expected $expected)"
}

printf '| %-43s | %-38s | %8s | %8s | %-3s |\n' input command peak goal within
echo "|---|---|---|---|---|"
row "64 MB of 'if true ...'" 1000 0 bytecode "$work/if.vml"
row "64 MB of 'if true ...'" 1000 0 run "$work/if.vml"
row "64 MB of 'while false ...'" 1000 0 bytecode --labels "$work/while.vml"
row "64 MB of 'while false ...'" 1000 0 run "$work/while.vml"
row "64 MB of 'if true ...', --max-code 1000" 300 4 bytecode --max-code 1000 "$work/if.vml"
row "64 MB of 'while false ...', --max-code 1000" 300 4 run --max-code 1000 "$work/while.vml"
row "64 MB of 'if true ...'" 1000 0 ast "$work/if.vml"
row "64 MB of 'if true ...'" 1000 0 ast --format=json "$work/if.vml"

if [ -x "$root/bench/memory_server.sh" ]; then
    VMLAB=$VMLAB "$root/bench/memory_server.sh" || failed=1
fi
exit "$failed"
