#include "cli/ports/memorymachine_port.h"

#include "cli/run_policy.h"

namespace vmlab::cli {

void MemorymachinePort::load(Console&, const SourceFile&, Program cells,
                             const RunOptions& options) {
    machine_ = Kind::load(std::move(cells), setup_of(options));
}

bool MemorymachinePort::runs_plain(const RunOptions& options) const {
    return plain_loop_serves(options, [](std::size_t) { return true; });
}

void MemorymachinePort::run(const RunOptions& options, TraceWriter& trace) {
    run_as_asked<Kind>(*machine_, options, runs_plain(options),
                       [&](const session::ObservedStep<Kind>& step) {
                           // The instruction as it was decoded before the step (the step may
                           // rewrite it), and the cell it wrote: the machine has neither stack
                           // nor registers.
                           trace.begin(step.counter(), step.instruction());
                           if (const std::optional<int> written = step.written())
                               trace.memory(*written, step.after().memory.at(*written));
                           trace.end();
                       });
}

}  // namespace vmlab::cli
