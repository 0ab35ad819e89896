#!/usr/bin/env bash
# The sizes of the playground's answers for a large program: /api/compile in records and in
# columns (every view, and the bytecode alone), one step of /api/run with and without the
# program, and the body limit's refusal. The program is
# generated (3,000 lines of declarations, assignments, prints and ifs over 40 variables, the
# same on every run), so the figures do not depend on any example.
#   bench/answer_sizes.sh [BUILD_DIR]     (default build/; needs vmlab-serve, curl, python3)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
work="$(mktemp -d)"
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import json, random, string, sys
work = sys.argv[1]
random.seed(7)
def name(i):
    return "x" + string.ascii_lowercase[i // 26] + string.ascii_lowercase[i % 26]
lines = [f"var {name(i)}" for i in range(40)]
while len(lines) < 3000:
    a, b, c = (name(random.randrange(40)) for _ in range(3))
    r = random.random()
    if r < 0.5:
        lines.append(f"{a} = + {b} (- {c} {random.randrange(100)})")
    elif r < 0.8:
        lines.append(f"printint + {a} {b}")
    else:
        lines.append(f"if < {a} {b} {c} = - {c} 1")
source = "\n".join(lines) + "\n"
open(f"{work}/source.vml", "w").write(source)
forms = {
    "records": {"source": source},
    "columns": {"source": source, "encoding": "columns"},
    "columns-bytecode": {"source": source, "encoding": "columns", "views": ["bytecode"]},
    "too-large": {"source": source * 5},
}
steps = {
    "step": {"machine": "stack", "text": source, "from_step": 100, "max_trace": 1},
    "step-no-program": {"machine": "stack", "text": source, "from_step": 100, "max_trace": 1,
                        "program": False},
}
forms.update(steps)
for form, body in forms.items():
    open(f"{work}/{form}.json", "w").write(json.dumps(body))
PY

"$build/vmlab-serve" serve --port 0 >"$work/serve.log" 2>&1 &
server=$!
for _ in $(seq 50); do
    grep -q 'http://' "$work/serve.log" && break
    sleep 0.1
done
url="$(grep -o 'http://[^/]*' "$work/serve.log")"

printf 'program: %s lines, %s bytes\n' "$(wc -l <"$work/source.vml")" "$(wc -c <"$work/source.vml")"
for form in records columns columns-bytecode too-large step step-no-program; do
    route=compile
    case "$form" in step*) route=run ;; esac
    size="$(curl -s -o "$work/answer" -w '%{http_code} %{size_download}' \
        -H 'Content-Type: application/json' --data-binary @"$work/$form.json" "$url/api/$route")"
    printf '%-18s status %s, %s bytes' "$form" ${size}
    if [ "$form" = too-large ]; then
        printf ': %s' "$(cat "$work/answer")"
    fi
    printf '\n'
done
