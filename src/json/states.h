// The JSON form of a machine's state, the one shape that a recorded run's states and the
// command line's --state --format=json share (docs/json.md).
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vmlab::json {

using nlohmann::json;

// What a machine shows of its state; each part only for the machines that have it.
struct MachineState {
    std::optional<std::int64_t> counter;  // none for the inlined machine, local to its run
    std::vector<int> registers;           // empty for the machines without
    std::optional<int> test_result;
    const std::vector<int>* stack = nullptr;  // null for the machines without
    std::function<int(int)> memory_at;        // 0 outside the memory
    bool halted = false;
    std::optional<std::string> fault;
    std::int64_t fault_at = 0;
};

// {"counter", "halted", "fault", "fault_at", "registers", "test_result", "stack", "memory"}
// with the first memory_cells cells.
json state_view(const MachineState& state, int memory_cells);

}  // namespace vmlab::json
