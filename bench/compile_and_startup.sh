#!/usr/bin/env bash
# The compiler's time and memory and the command line's start-up, each beside a peer in the
# same hyperfine run (the machine is shared and noisy: only the ratios mean much):
#   - compiling 10^6 straight-line statements (`vmlab bytecode --bare`, the listing to
#     /dev/null) against `luac5.4 -p` on the same program written in Lua, for two programs:
#     `x = + x 1` (assign), and `x = + x 1` / `printint x` in turn (mixed); with the peak memory
#     of each (/usr/bin/time -v, maximum resident set size);
#   - `vmlab run` of a one-statement program against `lua5.4 -e ''`.
#
#   bench/compile_and_startup.sh            (builds build-release/vmlab first)
#   VMLAB=build/vmlab bench/compile_and_startup.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
statements=${STATEMENTS:-1000000}

if [ -z "${VMLAB:-}" ]; then
    cmake --preset release -S "$root" >/dev/null
    cmake --build "$root/build-release" --target vmlab >&2
    VMLAB=$root/build-release/vmlab
fi
for tool in hyperfine luac5.4 lua5.4 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "compile_and_startup.sh: needs $tool" >&2; exit 1; }
done

python3 - "$work" "$statements" <<'PY'
import sys
work, n = sys.argv[1], int(sys.argv[2])
open(f"{work}/assign.vml", "w").write("var x\n" + "x = + x 1\n" * n)
open(f"{work}/assign.lua", "w").write("local x = 0\n" + "x = x + 1\n" * n)
open(f"{work}/mixed.vml", "w").write("var x\n" + "x = + x 1\nprintint x\n" * (n // 2))
open(f"{work}/mixed.lua", "w").write("local x = 0\n" + "x = x + 1\nprint(x)\n" * (n // 2))
open(f"{work}/one.vml", "w").write("printint 1\n")
PY

peak_mb() {  # the maximum resident set size of a command, in MB
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk '/Maximum resident/ { printf "%.0f", $6 / 1024 }'
}

for program in assign mixed; do
    echo "== compiling $statements statements ($program)"
    hyperfine -N --warmup 2 --runs "${RUNS:-10}" --output=null \
        "$VMLAB bytecode --bare $work/$program.vml" "luac5.4 -p $work/$program.lua"
    echo "peak memory: vmlab $(peak_mb "$VMLAB" bytecode --bare "$work/$program.vml") MB," \
         "luac -p $(peak_mb luac5.4 -p "$work/$program.lua") MB"
done

echo "== start-up: a one-statement program"
hyperfine -N --warmup 20 --runs "${STARTUP_RUNS:-300}" --output=null \
    "$VMLAB run $work/one.vml" "lua5.4 -e ''"
