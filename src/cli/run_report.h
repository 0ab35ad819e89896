// What every run reports when it stops: the fault or limit message, the state when asked, and
// the exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/run_options.h"
#include "cli/source.h"
#include "compiler/pipeline.h"
#include "util/diagnostic.h"
#include "vm/common/state_record.h"

namespace vmlab::cli {

// Where a program came from, so that a run that stops early points at the place in the input
// that its instruction was made from.
struct ProgramOrigin {
    // By instruction index (by address of the cell for the memory machine); an index past the
    // end has no place, and its message names the instruction only.
    std::vector<SourcePosition> positions;
    // The declared variables of a compiled program, shown by name in the state; none for a
    // listing or an assembly, which name no variables.
    std::optional<std::vector<VariableCell>> variables;
};

// The state is the machine's after its run, which tells how the run ended; fault_words is a
// fault in words (session/fault_words.h), or empty for its bare name.
int finish_run(Console& console, const SourceFile& source, const state_record& state,
               const RunOptions& options, const ProgramOrigin& origin,
               const std::string& fault_words = {});

}  // namespace vmlab::cli
