// Runs a program as a child process with a given standard input and captures its standard
// output, standard error and exit status separately, for end-to-end tests of the executables.
#pragma once

#include <string>
#include <vector>

namespace vmlab::test_support {

struct ProcessResult {
    std::string out;
    std::string err;
    int status = -1;  // the exit status, or 128 + the signal number when a signal ended it
};

// argv[0] is the path of the program; no shell is involved.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {});

}  // namespace vmlab::test_support
