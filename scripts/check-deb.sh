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
for package in $(tr ',' '\n' <<<"$depends" | sed 's/(.*)//; s/ //g'); do
    case $package in
        libc6 | libgcc-s1 | libstdc++6) ;;
        *) echo "$deb depends on $package, which the programs do not link" >&2; exit 1 ;;
    esac
done
echo "$deb: $(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version), Depends: $depends"
