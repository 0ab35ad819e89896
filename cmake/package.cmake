# `cpack -G DEB` in a build directory (the release build: `make deb`) packs the programs
# component: vmlab, vmlab-serve, the manual page, the bash completion, README and LICENSE.
# dpkg-shlibdeps works out the dependencies from what the programs link (the C library and,
# for vmlab-serve, the C++ run time), and nothing else.
set(CPACK_PACKAGE_NAME vmlab)
set(CPACK_PACKAGE_VENDOR "the vmlab developers")
set(CPACK_PACKAGE_CONTACT "the vmlab developers <vmlab@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "compiler, assemblers and interpreters of a tiny prefix-notation language")
set(CPACK_PACKAGE_DESCRIPTION
    "A tool chain for studying compilers and interpreters: every stage of the compilation of a \
small imperative language can be looked at, and programs run on a stack machine (reference \
engine, fast engine, native tier) and on a family of experimental interpreters. vmlab serve \
runs a browser playground on a local address.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};vmlab;programs;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/;/build[^/]*/;~$")
include(CPack)
