#include "cli/ports/memorymachine_port.h"

#include "cli/run_policy.h"

namespace vmlab::cli {

void MemorymachinePort::load(Console&, const SourceFile&, Program cells) {
    machine_ = std::make_unique<memorymachine>();
    // Cells past the memory are dropped by set_memory; the image reader keeps within it.
    for (std::size_t address = 0; address < cells.size(); ++address)
        machine_->set_memory(static_cast<int>(address), cells[address]);
}

bool MemorymachinePort::runs_plain(const RunOptions& options) const {
    return plain_loop_serves(options, [](std::size_t) { return true; });
}

void MemorymachinePort::run(const RunOptions& options, TraceWriter& trace) {
    memorymachine& machine = *machine_;
    run_as_asked(machine, options, runs_plain(options),
                 [&](int counter, const memorymachine::step_record& done) {
                     // The instruction as it was decoded before the step (the step may rewrite
                     // it), and the cell it wrote: the machine has neither stack nor registers.
                     trace.begin(counter, done.instruction);
                     if (done.written)
                         trace.memory(*done.written, machine.snapshot().memory.at(*done.written));
                     trace.end();
                 });
}

}  // namespace vmlab::cli
