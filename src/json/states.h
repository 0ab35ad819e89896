// The JSON form of a machine's state record, the one shape that a recorded run's states and the
// command line's --state --format=json share (docs/json.md).
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "vm/common/state_record.h"

namespace vmlab::json {

using nlohmann::json;

// {"counter", "halted", "fault", "fault_at", "registers", "test_result", "stack", "memory"}
// with the first memory_cells cells (at most the machine's). How the run ended, as "status", is
// the caller's to add: a recorded run also ends at limits of its own.
json state_view(const state_record& state, int memory_cells);

// The values of the registers, in the machine's order.
std::vector<int> register_values(const state_record& state);

}  // namespace vmlab::json
