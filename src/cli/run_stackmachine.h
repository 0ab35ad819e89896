// The one place where the command line runs stack-machine bytecode, for `run` and `sm` alike.
#pragma once

#include <vector>

#include "cli/run_options.h"
#include "cli/source.h"
#include "vm/stackmachine/stackmachine_instructionset.h"

namespace vmlab::cli {

// Which engine runs stack-machine bytecode. Both give the same output and end state; the fast
// one translates the program first. A run that is traced or step-limited counts reference
// instructions, so it runs on the reference loop whichever engine is chosen.
enum class Engine { fast, reference };

// --engine=fast|reference, fast by default.
void add_engine_option(CLI::App& command, Engine& engine);

// Runs a finished program (jumps resolved) with the run options and gives the exit status.
// The program's output goes to standard output; trace, messages and state to standard error.
int run_stackmachine(const SourceFile& source, std::vector<StackmachineInstruction> program,
                     const RunOptions& options, Engine engine);

}  // namespace vmlab::cli
