#!/usr/bin/env bash
# Checks that every folder of src/ includes only from the modules beneath it:
#   util <- vm <- compiler, analysis <- formats, listing <- session <- json <- server <- cli
# The build links the modules in this order; this keeps the headers in the same order.
set -euo pipefail
src="$(cd "$(dirname "$0")/../src" && pwd)"

allowed() {
    case "$1" in
        util) echo "util" ;;
        vm) echo "util vm" ;;
        compiler) echo "util vm compiler" ;;
        analysis) echo "util vm analysis" ;;
        formats | listing) echo "util vm compiler analysis formats listing" ;;
        session) echo "util vm compiler analysis formats listing session" ;;
        json) echo "util vm compiler analysis formats listing session json" ;;
        server) echo "util vm compiler analysis formats listing session json server" ;;
        cli) echo "util vm compiler analysis formats listing session json server cli" ;;
        *) echo "" ;;
    esac
}

status=0
for dir in "$src"/*/; do
    module="$(basename "$dir")"
    permitted="$(allowed "$module")"
    if [ -z "$permitted" ]; then
        echo "src/$module/: a folder with no place in the layering (add it to $0)"
        status=1
        continue
    fi
    while IFS=: read -r file line include; do
        target="$(sed -E 's/.*#include "([a-z_-]+)\/.*/\1/' <<<"$include")"
        if ! grep -qw -- "$target" <<<"$permitted"; then
            echo "${file#"$src"/}:$line: src/$module/ may not include from src/$target/"
            status=1
        fi
    done < <(grep -rnE '#include "[a-z_-]+/' "$dir" || true)
done
exit $status
