// The exit statuses of vmlab, one for each way a command can end.
#pragma once

namespace vmlab::cli {

enum ExitStatus : int {
    exit_success = 0,   // the program ran to its end (or the command had nothing to run)
    exit_rejected = 1,  // the input was rejected (too large included); nothing was run
    // bad command line, a file that cannot be read, output that cannot be written, or memory
    // that ran out
    exit_usage = 2,
    exit_fault = 3,  // the run stopped on a machine fault
    exit_limit = 4,  // the run reached --max-steps or --max-stack, or the code passed --max-code
};

}  // namespace vmlab::cli
