#!/usr/bin/env bash
# Installs the Debian packages vmlab needs that this machine lacks.
#   scripts/install-deps.sh            build and test (compilers, CMake, GoogleTest, CLI11, ...)
#   scripts/install-deps.sh --fuzz     also what the fuzz targets need (clang's fuzzer runtime)
#   scripts/install-deps.sh --bench    also the peers and tools of bench/compare.sh
set -euo pipefail

packages=(cmake ninja-build g++ clang clang-format libgtest-dev libbenchmark-dev libcli11-dev
    libasmjit-dev)
for option in "$@"; do
    case "$option" in
        --fuzz) packages+=(libclang-rt-14-dev) ;;
        --bench) packages+=(lua5.4 luajit python3 hyperfine gnuplot-nox util-linux time) ;;
        *) echo "usage: $0 [--fuzz] [--bench]" >&2; exit 2 ;;
    esac
done

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
