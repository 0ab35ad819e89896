// The one place where the command line runs stack-machine bytecode, for `run` and `sm` alike.
#pragma once

#include <CLI/CLI.hpp>
#include <vector>

#include "cli/console.h"
#include "cli/machine_command.h"
#include "cli/ports/stackmachine_port.h"
#include "cli/run_options.h"
#include "cli/source.h"

namespace vmlab::cli {

// --engine=jit|fast|reference (the native tier by default where this build has it, else the
// fast engine) and --perf-map.
void add_engine_option(CLI::App& command, EngineChoice& engine);

// Runs a finished program (jumps resolved) with the run options and gives the exit status.
// The program's output goes to the console's output; trace, messages and state to its errors.
int run_stackmachine(Console& console, const SourceFile& source,
                     Assembled<std::vector<StackmachineInstruction>> program,
                     const RunOptions& options, const EngineChoice& engine);

}  // namespace vmlab::cli
