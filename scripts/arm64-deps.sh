#!/usr/bin/env bash
# Builds the dependencies of the 64-bit Arm Linux build (cmake/aarch64-linux-gnu.cmake) for the
# target, from Debian's own sources, into build-arm64-deps/prefix (or $VMLAB_ARM64_DEPS/prefix),
# which the toolchain file searches:
#   GoogleTest    /usr/src/googletest (package googletest), built with g++-aarch64-linux-gnu
#   asmjit        Debian's source package, built for the target as a static library
#   cpp-httplib   Debian's source package (its Debian patches applied): the header alone
#   Capstone      Debian's source package, built for the target as a static library with its
#                 AArch64 disassembler alone (vmlab asm)
#   CLI11, nlohmann-json   the headers (and CMake package files) that Debian installs
# Each is built once: a stamp file per dependency records it, so that a rebuild of build-arm64
# does not redo them. Remove build-arm64-deps to start over.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
deps="${VMLAB_ARM64_DEPS:-$root/build-arm64-deps}"
prefix="$deps/prefix"
toolchain="$root/cmake/aarch64-linux-gnu.cmake"
jobs="${VMLAB_DEPS_JOBS:-$(nproc)}"
mkdir -p "$deps/src" "$deps/obj" "$prefix/include" "$deps/stamps"

built() { [ -f "$deps/stamps/$1" ]; }
done_with() { touch "$deps/stamps/$1"; echo "arm64 deps: $1 built"; }

# A CMake project built for the target and installed into the prefix.
build_cmake() {
    local name="$1" source="$2"
    shift 2
    rm -rf "$deps/obj/$name"
    cmake -S "$source" -B "$deps/obj/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVMLAB_ARM64_DEPS="$deps" \
        -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$deps/obj/$name.log" 2>&1 ||
        { cat "$deps/obj/$name.log" >&2; exit 1; }
    cmake --build "$deps/obj/$name" -j "$jobs" >>"$deps/obj/$name.log" 2>&1 &&
        cmake --install "$deps/obj/$name" >>"$deps/obj/$name.log" 2>&1 ||
        { tail -50 "$deps/obj/$name.log" >&2; exit 1; }
}

# The unpacked source package (Debian's patches applied) of this release's version.
debian_source() {
    local package="$1" dir
    dir="$(find "$deps/src" -maxdepth 1 -type d -name "$package-*" | head -1)"
    if [ -z "$dir" ]; then
        (cd "$deps/src" && apt-get source -qq "$package" >/dev/null 2>&1) ||
            { echo "apt-get source $package failed (is there a deb-src entry?)" >&2; exit 1; }
        dir="$(find "$deps/src" -maxdepth 1 -type d -name "$package-*" | head -1)"
    fi
    echo "$dir"
}

if ! built googletest; then
    build_cmake googletest /usr/src/googletest -DBUILD_GMOCK=OFF
    done_with googletest
fi

if ! built asmjit; then
    build_cmake asmjit "$(debian_source asmjit)" -DASMJIT_STATIC=ON -DASMJIT_TEST=OFF
    done_with asmjit
fi

if ! built capstone; then
    source="$(debian_source capstone)"
    build_cmake capstone "$source" -DCAPSTONE_BUILD_SHARED=OFF \
        -DCAPSTONE_BUILD_TESTS=OFF -DCAPSTONE_BUILD_CSTOOL=OFF \
        -DCAPSTONE_ARCHITECTURE_DEFAULT=OFF -DCAPSTONE_ARM64_SUPPORT=ON
    # Its own .pc file comes only with the shared library and its tool.
    mkdir -p "$prefix/lib/pkgconfig"
    cat >"$prefix/lib/pkgconfig/capstone.pc" <<PC
prefix=$prefix
includedir=\${prefix}/include/capstone
libdir=\${prefix}/lib

Name: capstone
Description: Capstone disassembly engine (AArch64 alone, static)
Version: ${source##*/capstone-}
Cflags: -I\${includedir}
Libs: -L\${libdir} -lcapstone
PC
    done_with capstone
fi

if ! built cpp-httplib; then
    source="$(debian_source cpp-httplib)"
    install -m 644 "$source/httplib.h" "$prefix/include/httplib.h"
    mkdir -p "$prefix/lib/pkgconfig"
    version="$(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$source/httplib.h")"
    cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$prefix
includedir=\${prefix}/include

Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library (header only)
Version: $version
Cflags: -I\${includedir}
Libs: -pthread
PC
    done_with cpp-httplib
fi

if ! built headers; then
    rm -rf "$prefix/include/CLI" "$prefix/include/nlohmann" "$prefix/share/cmake/nlohmann_json"
    cp -r /usr/include/CLI /usr/include/nlohmann "$prefix/include/"
    mkdir -p "$prefix/share/cmake"
    cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
    done_with headers
fi
