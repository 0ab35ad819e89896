#!/usr/bin/env bash
# Runs a command (ctest --preset arm64) where the kernel starts 64-bit Arm programs through
# qemu-aarch64 wherever they are started from. CTest and the tests start the build's programs
# through qemu by name, but `vmlab serve` replaces itself with vmlab-serve by exec, as it does on
# an Arm machine, and the kernel has to know what to do with that file. Where the kernel knows it
# already (a binfmt_misc entry, as Debian's qemu-user-binfmt makes) the command runs as it is;
# otherwise it runs in a user and mount namespace of its own with a private binfmt_misc entry
# (Linux 6.7 or later), which changes nothing outside that namespace.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sysroot=/usr/aarch64-linux-gnu
probe="$root/build-arm64/vmlab"
export QEMU_LD_PREFIX="$sysroot"

if "$probe" --version >/dev/null 2>&1; then
    exec "$@"
fi

qemu="$(command -v qemu-aarch64)"
# qemu's own magic and mask for an AArch64 ELF executable; the kernel reads the \x escapes.
entry=":vmlab-aarch64:M::\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00"
entry+=":\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$qemu:"
register='mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc &&
          printf "%s" "$1" >/proc/sys/fs/binfmt_misc/register'
if unshare --user --map-root-user --mount sh -c "$register && \"\$2\" --version" sh "$entry" \
       "$probe" >/dev/null 2>&1; then
    exec unshare --user --map-root-user --mount sh -c "$register && shift && exec \"\$@\"" \
        sh "$entry" "$@"
fi

echo "arm64: this kernel starts no Arm program by itself (no binfmt_misc entry for it, and no" \
     "private one: that needs Linux 6.7 or later); the tests of vmlab serve will fail." \
     "Installing qemu-user-binfmt registers qemu for the whole machine." >&2
exec "$@"
