// The --state lines: "key: value", one a line, in a fixed order, then the variables of a
// compiled program (variables not null, and when it declares any) as "variables: NAME@CELL=VALUE
// ..."; or with --format=json one JSON object of the run schema's end state (docs/json.md).
#pragma once

#include <ostream>
#include <vector>

#include "cli/machine_view.h"
#include "cli/run_options.h"
#include "cli/run_result.h"
#include "compiler/pipeline.h"

namespace vmlab::cli {

void write_state(std::ostream& out, const RunResult& result, const MachineView& machine,
                 const RunOptions& options, const std::vector<VariableCell>* variables);

}  // namespace vmlab::cli
