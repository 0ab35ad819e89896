// The one place where the command line runs stack-machine bytecode, for `run` and `sm` alike.
#pragma once

#include <vector>

#include "cli/run_options.h"
#include "cli/source.h"
#include "vm/stackmachine/stackmachine_instructionset.h"

namespace vmlab::cli {

// Runs a finished program (jumps resolved) with the run options and gives the exit status.
// The program's output goes to standard output; trace, messages and state to standard error.
int run_stackmachine(const SourceFile& source, std::vector<StackmachineInstruction> program,
                     const RunOptions& options);

}  // namespace vmlab::cli
