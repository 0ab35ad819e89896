/*
 * Writes a machine's state record as JSON. state_view always gives the counter, halted, fault and
 * memory keys, and adds registers, test result and stack only for a state that has them.
 */
#include "json/states.h"

#include <algorithm>
#include <string>

namespace vmlab::json {

std::vector<int> register_values(const state_record& state) {
    std::vector<int> values;
    for (const named_register& each : state.registers)
        values.push_back(each.value);
    return values;
}

json state_view(const state_record& state, int memory_cells) {
    // The counter and the fault start as null and are replaced below if present; "fault_at"
    // appears only with a fault.
    json view = {
        {"counter", nullptr}, {"halted", state.end == run_end::halted}, {"fault", nullptr}};
    if (state.counter)
        view["counter"] = *state.counter;
    if (!state.registers.empty())
        view["registers"] = register_values(state);
    if (state.test_result)
        view["test_result"] = *state.test_result;
    if (state.stack)
        view["stack"] = std::vector<int>(state.stack->begin(), state.stack->end());
    if (state.fault) {
        view["fault"] = std::string(state.fault_name());
        view["fault_at"] = state.fault->counter;
    }
    // A negative count is raised to 0 before the cast, which would make it huge. Asking for 16
    // cells of a 10-cell memory shows 10.
    const auto shown = static_cast<std::int64_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(std::max(memory_cells, 0)), state.memory.capacity));
    json cells = json::array();
    for (std::int64_t address = 0; address < shown; ++address)
        cells.push_back(state.memory.at(address));
    view["memory"] = std::move(cells);
    return view;
}

}  // namespace vmlab::json
