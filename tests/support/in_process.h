// The command line run in this process through its entry point, with its streams captured (for
// tests that must see inside a run, or need this process's own id).
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/console.h"

namespace vmlab::test_support {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

inline Outcome run_in_process(std::vector<std::string> arguments, const std::string& input = {}) {
    arguments.insert(arguments.begin(), "vmlab");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    std::ostringstream out;
    std::ostringstream err;
    cli::Console console{out, err, input};
    const int status = cli::run_command_line(static_cast<int>(argv.size()), argv.data(), console);
    return {status, out.str(), err.str()};
}

}  // namespace vmlab::test_support
