// The exit statuses of vmlab, one for each way a command can end.
#pragma once

namespace vmlab::cli {

enum ExitStatus : int {
    exit_success = 0,     // the program ran to its end (or the command had nothing to run)
    exit_rejected = 1,    // the input was rejected; nothing was run
    exit_usage = 2,       // bad command line, or a file that cannot be read
    exit_fault = 3,       // the run stopped on a machine fault
    exit_step_limit = 4,  // the run reached --max-steps
};

}  // namespace vmlab::cli
