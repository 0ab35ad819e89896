#!/usr/bin/env bash
# The playground server's memory, from its own counters (VmRSS and VmHWM of /proc/PID/status),
# one row a case, each with its goal and whether it is met:
#   - after ten compilations of a 255 KB program (30,000 nested `if`s: the views of a deep tree
#     are the largest answers), one at a time, then a second idle: resident memory;
#   - eight runs at once of a register-machine loop that writes one cell a page (4 KiB) for a
#     million steps, recorded from step 990,000 so that the trace cap does not end it first:
#     peak memory, against the cap on machine memory (64 MiB a run, 4 runs at once) and 128 MiB
#     for everything else (the views, the answers, the program).
#
#   bench/memory_server.sh                 (builds build-release/vmlab first)
#   VMLAB=build/vmlab bench/memory_server.sh
# Prints "| case | measured | goal | verdict |" rows; exits 1 when a row misses its goal.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
server=""
cleanup() {
    if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then
        kill -TERM "$server"
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${VMLAB:-}" ]; then
    cmake --preset release -S "$root" >/dev/null
    cmake --build "$root/build-release" --target vmlab vmlab-serve >&2
    VMLAB=$root/build-release/vmlab
fi
for tool in curl python3; do
    command -v "$tool" >/dev/null || { echo "memory_server.sh: needs $tool" >&2; exit 1; }
done

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
depth = 255_000 // len("if true ") - 10
json.dump({"source": "if true " * depth + "printint 1\n"}, open(f"{work}/compile.json", "w"))
loop = "r_const 0 0\nr_const 1 1024\nr_store 0 1\nr_add 0 1\nr_jumpgz 1 2\n"
# The whole memory, so that the cap, not the default memory's end, stops the runs.
json.dump({"machine": "register", "text": loop, "from_step": 990_000, "memory_size": 100_000_000},
          open(f"{work}/pages.json", "w"))
PY

# A server on a free port; the port is read from what it prints when it listens.
start_server() {
    "$VMLAB" serve --port 0 2>"$work/server.log" &
    server=$!
    for _ in $(seq 200); do
        port=$(grep -o 'http://[^ ]*:[0-9]*/' "$work/server.log" | sed 's/.*:\([0-9]*\)\/$/\1/' || true)
        [ -n "$port" ] && return 0
        sleep 0.05
    done
    echo "memory_server.sh: the server did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
}
stop_server() {
    kill -TERM "$server"
    local status=0
    wait "$server" || status=$?
    server=""
    [ "$status" -eq 0 ] || { echo "memory_server.sh: the server exited with $status" >&2; exit 1; }
}
kib() { awk -v field="$1:" '$1 == field { print $2 }' "/proc/$server/status"; }
post() {
    curl -s -o /dev/null -w '%{http_code}\n' -H 'Content-Type: application/json' \
        --data-binary "@$work/$2" "http://127.0.0.1:$port/api/$1"
}

failed=0
row() {  # case, measured MiB, goal MiB
    local verdict=met
    if [ "$2" -gt "$3" ]; then verdict=missed; failed=1; fi
    printf '| %s | %s MiB | <= %s MiB | %s |\n' "$1" "$2" "$3" "$verdict"
}

echo "| case | measured | goal | verdict |"
echo "|---|---|---|---|"

start_server
for _ in $(seq 10); do
    status=$(post compile compile.json)
    [ "$status" = 200 ] || { echo "memory_server.sh: a compilation answered $status" >&2; exit 1; }
done
sleep 1
row "server: idle after ten 255 KB compiles, one at a time (resident; peak $(( $(kib VmHWM) / 1024 )) MiB)" \
    $(( $(kib VmRSS) / 1024 )) 300
stop_server

start_server
clients=()
for i in $(seq 8); do
    post run pages.json >"$work/status.$i" &
    clients+=($!)
done
wait "${clients[@]}"
statuses=$(sort "$work"/status.* | uniq -c | awk '{ printf "%s%s x %s", sep, $1, $2; sep = ", " }')
row "server: eight runs at once writing one cell a page (peak; answered $statuses)" \
    $(( $(kib VmHWM) / 1024 )) $(( 4 * 64 + 128 ))
stop_server

exit "$failed"
