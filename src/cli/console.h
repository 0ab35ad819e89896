// The streams a command works with, so that the whole command line can run in process (tests,
// fuzzing) as well as in the program around main.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace vmlab::cli {

struct Console {
    std::ostream& out;  // the program's output and the listings
    std::ostream& err;  // diagnostics, trace and state
    // The text read for the operand "-"; the process's standard input when unset.
    std::optional<std::string_view> input;
    // What the command is doing, for the message when memory runs out ("running FILE").
    std::string activity = "reading the command line";
    // For --color=auto: colour only on a terminal, and not when NO_COLOR asks for none.
    bool err_is_terminal = false;
    bool no_colour = false;
};

// Runs the command line on argv (argv[0] is the program's name) and gives its exit status.
// Nothing escapes: a failed write, memory that ran out and every other error become a message
// on err (where it can still be written) and a status.
int run_command_line(int argc, const char* const* argv, Console& console);

}  // namespace vmlab::cli
