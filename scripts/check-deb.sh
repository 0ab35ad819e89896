#!/usr/bin/env bash
# Checks a .deb made by `cpack -G DEB` (make deb): both programs, the manual page and the bash
# completion are in it, and it depends on nothing but what the programs link.
#   scripts/check-deb.sh PACKAGE.deb
set -euo pipefail
deb=$1
contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for file in ./usr/bin/vmlab ./usr/bin/vmlab-serve ./usr/share/man/man1/vmlab.1.gz \
            ./usr/share/bash-completion/completions/vmlab \
            ./usr/share/bash-completion/completions/vmlab-serve ./usr/share/doc/vmlab/LICENSE; do
    grep -qx -- "$file" <<<"$contents" || { echo "$deb lacks $file" >&2; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
# The packages that hold the shared libraries the programs link, as this machine has them.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
linked=$(for program in "$unpacked"/usr/bin/*; do
             readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
         done | sort -u | while read -r library; do
             dpkg -S "*/$library" 2>/dev/null | sed 's/:.*//; s/,/\n/g' | tr -d ' '
         done | sort -u)
for package in $(tr ',' '\n' <<<"$depends" | sed 's/(.*)//; s/ //g'); do
    grep -qx -- "$package" <<<"$linked" ||
        { echo "$deb depends on $package, which the programs do not link" >&2; exit 1; }
done
echo "$deb: $(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version), Depends: $depends"
