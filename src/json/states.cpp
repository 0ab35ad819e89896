#include "json/states.h"

namespace vmlab::json {

json state_view(const MachineState& state, int memory_cells) {
    json view = {{"counter", nullptr}, {"halted", state.halted}, {"fault", nullptr}};
    if (state.counter)
        view["counter"] = *state.counter;
    if (!state.registers.empty())
        view["registers"] = state.registers;
    if (state.test_result)
        view["test_result"] = *state.test_result;
    if (state.stack != nullptr)
        view["stack"] = *state.stack;
    if (state.fault) {
        view["fault"] = *state.fault;
        view["fault_at"] = state.fault_at;
    }
    json cells = json::array();
    for (int address = 0; address < memory_cells; ++address)
        cells.push_back(state.memory_at(address));
    view["memory"] = std::move(cells);
    return view;
}

}  // namespace vmlab::json
