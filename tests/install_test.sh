#!/usr/bin/env bash
# The installed library as a user meets it: `cmake --install` of the build's development
# component into a prefix of its own, then a small project (tests/install/) built against it
# twice, through find_package(vmlab CONFIG) and through pkg-config, and run.
#   tests/install_test.sh BUILD_DIR CXX_COMPILER
set -euo pipefail
build=$1
cxx=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" --component development >/dev/null
program='var i i = 3 while < 0 i printint i i = - i 1'
expected=321

check() {
    local how=$1 got
    got=$("$work/$how" "$program")
    if [ "$got" != "$expected" ]; then
        echo "through $how the program printed '$got', not '$expected'" >&2
        exit 1
    fi
}

# CMake's package, configured as a user would (the compiler the library was built with).
cmake -S "$here/install" -B "$work/cmake-build" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake-build" >/dev/null
cp "$work/cmake-build/user" "$work/find_package"
check find_package

# pkg-config, from the installed vmlab.pc alone.
if command -v pkg-config >/dev/null; then
    # shellcheck disable=SC2046
    "$cxx" -O1 -o "$work/pkg-config" "$here/install/main.cpp" \
        $(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs vmlab)
    check pkg-config
fi
