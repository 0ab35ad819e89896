# Cross-builds for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu, and runs the results under
# qemu-aarch64 (user mode), with the cross tool chain's libraries as the target's root: CTest and
# the test discovery go through CMAKE_CROSSCOMPILING_EMULATOR, and the tests start their children
# (vmlab, the driver) through it too. The target builds of the dependencies are looked for in
# VMLAB_ARM64_DEPS/prefix: scripts/arm64-deps.sh makes them, in build-arm64-deps/ unless the
# environment's VMLAB_ARM64_DEPS names another folder.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

get_filename_component(_vmlab_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT VMLAB_ARM64_DEPS)
    if(DEFINED ENV{VMLAB_ARM64_DEPS})
        set(VMLAB_ARM64_DEPS "$ENV{VMLAB_ARM64_DEPS}")
    else()
        set(VMLAB_ARM64_DEPS "${_vmlab_root}/build-arm64-deps")
    endif()
endif()
set(VMLAB_ARM64_DEPS "${VMLAB_ARM64_DEPS}" CACHE PATH "The dependencies' 64-bit Arm builds")
# try_compile projects see the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VMLAB_ARM64_DEPS)

set(_vmlab_sysroot /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${_vmlab_sysroot} "${VMLAB_ARM64_DEPS}/prefix")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads only the target's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${VMLAB_ARM64_DEPS}/prefix/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The dynamic loader and libraries of the target come from the cross tool chain's root. No
# binfmt entry is needed: every program of the target is started through qemu by name.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${_vmlab_sysroot})
