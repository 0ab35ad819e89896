# What `cmake --install` puts in place, in two components:
#   programs     bin/vmlab (and bin/vmlab-serve), the manual page vmlab(1), the bash completion,
#                README and LICENSE; what the .deb and the Windows zip hold;
#   development  the library: lib/libvmlab_core.a, the headers under include/vmlab/ in src/'s
#                layout, the CMake package (find_package(vmlab CONFIG)) and vmlab.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS ${VMLAB_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
if(UNIX)
    configure_file(man/vmlab.1.in ${PROJECT_BINARY_DIR}/vmlab.1 @ONLY)
    # Compressed, as manual pages are kept (-n: no time stamp, so the file is the same for the
    # same page); as it is where gzip is missing.
    find_program(VMLAB_GZIP gzip)
    set(manual_page ${PROJECT_BINARY_DIR}/vmlab.1)
    if(VMLAB_GZIP)
        add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/vmlab.1.gz
                           COMMAND ${VMLAB_GZIP} -9nkf ${PROJECT_BINARY_DIR}/vmlab.1
                           DEPENDS ${PROJECT_BINARY_DIR}/vmlab.1
                           COMMENT "Compressing the manual page" VERBATIM)
        set(manual_page ${PROJECT_BINARY_DIR}/vmlab.1.gz)
    endif()
    add_custom_target(vmlab_manual_page ALL DEPENDS ${manual_page})
    install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
    # bash-completion loads a command's completion from a file of the command's name.
    foreach(program vmlab vmlab-serve)
        install(FILES completion/vmlab.bash RENAME ${program}
                DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
                COMPONENT programs)
    endforeach()
endif()

# ---- the library ------------------------------------------------------------------------------
# In the tree, vmlab_core gathers the module archives; installed, it is one archive of them all
# (asmjit's too, where the native tier is built), so that a user links one library.
if(NOT MSVC)
    set(VMLAB_CORE_ARCHIVE ${CMAKE_STATIC_LIBRARY_PREFIX}vmlab_core${CMAKE_STATIC_LIBRARY_SUFFIX})
    set(core_archive ${PROJECT_BINARY_DIR}/${VMLAB_CORE_ARCHIVE})
    set(core_modules vmlab_util vmlab_vm vmlab_engines vmlab_compiler vmlab_analysis
                     vmlab_formats vmlab_json)
    if(VMLAB_HAVE_JIT)
        list(APPEND core_modules vmlab_jit asmjit::asmjit)
    endif()
    set(core_inputs)
    foreach(module ${core_modules})
        list(APPEND core_inputs $<TARGET_FILE:${module}>)
    endforeach()
    add_custom_command(
        OUTPUT ${core_archive}
        COMMAND ${CMAKE_COMMAND} -DAR=${CMAKE_AR} -DOUTPUT=${core_archive}
                "-DINPUTS=${core_inputs}" -P ${PROJECT_SOURCE_DIR}/cmake/merge_archives.cmake
        DEPENDS ${core_inputs} ${PROJECT_SOURCE_DIR}/cmake/merge_archives.cmake
        COMMENT "Merging the modules into ${VMLAB_CORE_ARCHIVE}"
        VERBATIM)
    add_custom_target(vmlab_core_archive ALL DEPENDS ${core_archive})

    set(VMLAB_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
    set(VMLAB_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vmlab)
    set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vmlab)
    install(FILES ${core_archive} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
    # The headers of the library's modules; the command line's and the server's are not its.
    install(DIRECTORY src/ DESTINATION ${VMLAB_INSTALL_INCLUDEDIR} COMPONENT development
            FILES_MATCHING PATTERN "*.h"
            PATTERN "cli" EXCLUDE PATTERN "server" EXCLUDE)
    configure_package_config_file(cmake/vmlabConfig.cmake.in
        ${PROJECT_BINARY_DIR}/package/vmlabConfig.cmake
        INSTALL_DESTINATION ${package_dir}
        PATH_VARS VMLAB_INSTALL_LIBDIR VMLAB_INSTALL_INCLUDEDIR)
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/vmlabConfigVersion.cmake
        COMPATIBILITY SameMinorVersion)
    install(FILES ${PROJECT_BINARY_DIR}/package/vmlabConfig.cmake
                  ${PROJECT_BINARY_DIR}/package/vmlabConfigVersion.cmake
            DESTINATION ${package_dir} COMPONENT development)
    file(RELATIVE_PATH VMLAB_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
    string(REGEX REPLACE "/$" "" VMLAB_PC_TO_PREFIX "${VMLAB_PC_TO_PREFIX}")
    configure_file(cmake/vmlab.pc.in ${PROJECT_BINARY_DIR}/package/vmlab.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/package/vmlab.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endif()
