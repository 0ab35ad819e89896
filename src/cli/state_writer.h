// The --state lines: "key: value", one a line, in a fixed order.
#pragma once

#include <cstdint>
#include <ostream>

#include "cli/machine_view.h"
#include "cli/run_result.h"

namespace vmlab::cli {

void write_state(std::ostream& out, const RunResult& result, const MachineView& machine,
                 std::uint32_t memory_cells);

}  // namespace vmlab::cli
