# Cross-builds for x86-64 Windows with Debian's mingw-w64 (the posix thread model, which
# std::thread needs), and runs the results under Wine: CTest and the test discovery go through
# CMAKE_CROSSCOMPILING_EMULATOR. The target builds of the dependencies are looked for in
# VMLAB_WINDOWS_DEPS/prefix, and Wine's prefix is VMLAB_WINDOWS_DEPS/wine: scripts/windows-deps.sh
# makes both, in build-windows-deps/ unless the environment's VMLAB_WINDOWS_DEPS names another
# folder (one kept outside the clone, for instance).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

get_filename_component(_vmlab_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT VMLAB_WINDOWS_DEPS)
    if(DEFINED ENV{VMLAB_WINDOWS_DEPS})
        set(VMLAB_WINDOWS_DEPS "$ENV{VMLAB_WINDOWS_DEPS}")
    else()
        set(VMLAB_WINDOWS_DEPS "${_vmlab_root}/build-windows-deps")
    endif()
endif()
set(VMLAB_WINDOWS_DEPS "${VMLAB_WINDOWS_DEPS}" CACHE PATH "The dependencies' Windows builds")
# try_compile projects see the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VMLAB_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${VMLAB_WINDOWS_DEPS}/prefix")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads only the target's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${VMLAB_WINDOWS_DEPS}/prefix/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# One self-contained executable each: no DLLs of the compiler's runtime to ship or to find.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine, quiet, in a prefix of its own made once, without the .NET and HTML runtimes that no
# console program here needs.
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEDEBUG=-all WINEPREFIX=${VMLAB_WINDOWS_DEPS}/wine WINEDLLOVERRIDES=mscoree,mshtml= wine)
