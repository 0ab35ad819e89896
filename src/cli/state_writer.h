// The --state lines: "key: value", one a line, in a fixed order, then the variables of a
// compiled program (variables not null, and when it declares any) as "variables: NAME@CELL=VALUE
// ..."; or with --format=json one JSON object of the run schema's end state (docs/json.md).
#pragma once

#include <ostream>
#include <vector>

#include "cli/run_options.h"
#include "compiler/pipeline.h"
#include "vm/common/state_record.h"

namespace vmlab::cli {

// Two printers of the machine's state record after a run, as the options' format asks.
void write_state(std::ostream& out, const state_record& state, const RunOptions& options,
                 const std::vector<VariableCell>* variables);

}  // namespace vmlab::cli
