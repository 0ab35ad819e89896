#include "cli/ports/registermachine_port.h"

#include "cli/diagnostics.h"

#include <algorithm>
#include <string>

#include "cli/run_policy.h"

namespace vmlab::cli {

template <class Machine>
void RegisterPort<Machine>::load(Console& console, const SourceFile& source, Program program) {
    if constexpr (inlined) {
        if (program.size() > Machine::window_size) {
            console.err << unplaced_message(console.err, source.name(), "warning",
                                            "the inlined machine runs only the first " +
                                                std::to_string(Machine::window_size) + " of the " +
                                                std::to_string(program.size()) + " instructions");
        }
    }
    this->machine_ = std::make_unique<Machine>();
    this->machine_->instructions = std::move(program);
}

template <class Machine>
bool RegisterPort<Machine>::runs_plain(const RunOptions& options) const {
    return plain_loop_serves(options, [&](std::size_t) {
        return std::none_of(this->machine_->instructions.begin(),
                            this->machine_->instructions.end(),
                            [](const registermachine_isa::instruction& instruction) {
                                return registermachine_isa::grows_stack(instruction.operation);
                            });
    });
}

template <class Machine>
void RegisterPort<Machine>::run(const RunOptions& options, TraceWriter& trace) {
    Machine& machine = *this->machine_;
    run_as_asked(machine, options, runs_plain(options),
                 [&](int counter, const registermachine_isa::instruction& instruction) {
                     trace.begin(counter, registermachine_isa::disassemble(instruction));
                     trace.state(machine.snapshot());
                     trace.end();
                 });
}

template class RegisterPort<registermachine>;
template class RegisterPort<inlined_registermachine>;

}  // namespace vmlab::cli
