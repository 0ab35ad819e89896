/*
 * Loads and runs a program on either register machine through one template. load creates the
 * machine that runs_plain and run dereference, so it has to come first. run asks runs_plain
 * whether the machine's own loop will do; otherwise the steps are counted under the limits, and a
 * traced run hands each one to the trace writer.
 */
#include "cli/ports/registermachine_port.h"

#include "cli/diagnostics.h"

#include <algorithm>
#include <string>

#include "cli/run_policy.h"

namespace vmlab::cli {

template <class Machine>
void RegisterPort<Machine>::load(Console& console, const SourceFile& source, Program program,
                                 const RunOptions& options) {
    if constexpr (inlined) {
        if (program.size() > Machine::window_size) {
            console.err << unplaced_message(console.err, source.name(), "warning",
                                            "the inlined machine runs only the first " +
                                                std::to_string(Machine::window_size) + " of the " +
                                                std::to_string(program.size()) + " instructions");
        }
    }
    // Moves the program away, so the size check above has to come before it.
    this->machine_ = Kind::load(std::move(program), setup_of(options));
}

template <class Machine>
bool RegisterPort<Machine>::runs_plain(const RunOptions& options) const {
    return plain_loop_serves(options, [&](std::size_t) {
        // One growing operation anywhere refuses the plain loop, even if the run would never reach
        // it; an empty program passes.
        return std::none_of(this->machine_->instructions.begin(),
                            this->machine_->instructions.end(),
                            [](const registermachine_isa::instruction& instruction) {
                                return registermachine_isa::grows_stack(instruction.operation);
                            });
    });
}

template <class Machine>
void RegisterPort<Machine>::run(const RunOptions& options, TraceWriter& trace) {
    run_as_asked<Kind>(*this->machine_, options, runs_plain(options),
                       [&](const session::ObservedStep<Kind>& step) {
                           trace.begin(step.counter(), step.instruction());
                           trace.state(step.after());
                           trace.end();
                       });
}

// The member definitions are visible only in this source file, so both machines are instantiated
// here for other files to link against.
template class RegisterPort<registermachine>;
template class RegisterPort<inlined_registermachine>;

}  // namespace vmlab::cli
