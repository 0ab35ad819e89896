// Runs a program with a pseudo-terminal as its standard input, output and error, as a user at
// a terminal would, and captures what the terminal shows, for tests of the order of output and
// messages and of colour on a terminal.
#pragma once

#include <string>
#include <vector>

namespace vmlab::test_support {

// Pseudo-terminals are POSIX only: on Windows the tests that need one are skipped.
#ifdef _WIN32
inline constexpr bool have_pseudo_terminal = false;
#else
inline constexpr bool have_pseudo_terminal = true;
#endif
inline constexpr const char* no_pseudo_terminal = "needs a pseudo-terminal, which only POSIX has";

struct TerminalResult {
    std::string screen;  // both outputs as the terminal received them, "\r\n" read as "\n"
    int status = -1;     // the exit status, or 128 + the signal number when a signal ended it
};

// argv[0] is the path of the program; `environment` entries ("NAME=value") are added to the
// child's own environment.
TerminalResult run_in_terminal(const std::vector<std::string>& argv,
                               const std::vector<std::string>& environment = {});

}  // namespace vmlab::test_support
