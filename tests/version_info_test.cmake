# cmake/version_info.cmake on sources without .git: the commit comes from cmake/commit.txt as
# `git archive` writes it (export-subst), and is "unknown" where the file was not filled in.
# Run as: cmake -DSCRIPT=cmake/version_info.cmake -DWORK=DIR -P tests/version_info_test.cmake
function(expect_version commit_file expected)
    file(REMOVE_RECURSE "${WORK}")
    file(MAKE_DIRECTORY "${WORK}/cmake")
    file(WRITE "${WORK}/cmake/commit.txt" "${commit_file}\n")
    execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK} -DVERSION=9.8.7
                            -DOUTPUT=${WORK}/version_info.cpp -P ${SCRIPT}
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "version_info.cmake failed")
    endif()
    file(READ "${WORK}/version_info.cpp" text)
    string(FIND "${text}" "\"vmlab 9.8.7 (commit ${expected})\"" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "for commit.txt '${commit_file}' expected commit ${expected}:\n${text}")
    endif()
endfunction()

expect_version("0123456789abcdef0123456789abcdef01234567" "0123456789ab")
expect_version("$Format:%H$" "unknown")
file(REMOVE_RECURSE "${WORK}")
