#!/usr/bin/env bash
# Installs the Debian packages vmlab needs that this machine lacks.
#   scripts/install-deps.sh            build and test (compilers, CMake, GoogleTest, CLI11, ...)
#   scripts/install-deps.sh --fuzz     also what the fuzz targets need (clang's fuzzer runtime)
#   scripts/install-deps.sh --bench    also the peers and tools of bench/compare.sh
#   scripts/install-deps.sh --browser  also chromium and Node.js, and playwright-core for the
#                                      playground's browser tests (tests/browser/)
#   scripts/install-deps.sh --site     also emscripten, for the static site (make site), with
#                                      Debian's node modules its tools load
#   scripts/install-deps.sh --windows  also mingw-w64 and Wine, and the Windows builds of the
#                                      dependencies (scripts/windows-deps.sh, from Debian's
#                                      sources: a deb-src entry is added where there is none)
#   scripts/install-deps.sh --arm64    also g++-aarch64-linux-gnu and qemu-user, and the 64-bit Arm
#                                      builds of the dependencies (scripts/arm64-deps.sh, from
#                                      Debian's sources, as for --windows)
set -euo pipefail

browser=0
windows=0
arm64=0

packages=(cmake ninja-build g++ clang clang-format libgtest-dev libbenchmark-dev libcli11-dev
          nlohmann-json3-dev libcpp-httplib-dev pkg-config libasmjit-dev libcapstone-dev dpkg-dev)
for option in "$@"; do
    case "$option" in
        --fuzz) packages+=(libclang-rt-14-dev) ;;
        --browser) packages+=(chromium); browser=1 ;;
        --site) packages+=(emscripten node-acorn nlohmann-json3-dev) ;;
        --bench) packages+=(lua5.4 luajit python3 hyperfine gnuplot-nox util-linux time) ;;
        --windows) packages+=(g++-mingw-w64-x86-64-posix wine wine64 googletest dpkg-dev); windows=1 ;;
        --arm64) packages+=(g++-aarch64-linux-gnu qemu-user googletest dpkg-dev); arm64=1 ;;
        *) echo "usage: $0 [--fuzz] [--bench] [--browser] [--site] [--windows] [--arm64]" >&2; exit 2 ;;
    esac
done

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
# Node.js may come from elsewhere than Debian (its own packages bring npm along): install
# Debian's only where the commands are missing, so as not to fight another installation.
if [ "$browser" -eq 1 ]; then
    command -v node >/dev/null || missing+=(nodejs)
    command -v npm >/dev/null || missing+=(npm)
fi
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
updated=0
# The Windows and Arm builds compile asmjit and take cpp-httplib from Debian's source packages of
# this release: apt needs a deb-src entry for it.
if { [ "$windows" -eq 1 ] || [ "$arm64" -eq 1 ]; } && ! grep -rqs '^\(deb-src\|Types:.*deb-src\)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    release="$(. /etc/os-release && echo "$VERSION_CODENAME")"
    echo "adding a deb-src entry for $release"
    "${sudo[@]}" tee /etc/apt/sources.list.d/vmlab-deb-src.sources >/dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $release $release-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $release-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    "${sudo[@]}" apt-get update -qq
    updated=1
fi
if [ ${#missing[@]} -ne 0 ]; then
    echo "installing: ${missing[*]}"
    [ "$updated" -eq 1 ] || "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
fi

if [ "$windows" -eq 1 ]; then
    "$(dirname "$0")/windows-deps.sh"
fi
if [ "$arm64" -eq 1 ]; then
    "$(dirname "$0")/arm64-deps.sh"
fi

# The browser tests drive chromium through playwright-core (no browser download) and check the
# page with axe-core.
if [ "$browser" -eq 1 ] && { [ ! -d "$(dirname "$0")/../tests/browser/node_modules/playwright-core" ] || [ ! -d "$(dirname "$0")/../tests/browser/node_modules/axe-core" ]; }; then
    (cd "$(dirname "$0")/../tests/browser" && npm install --no-audit --no-fund)
fi
