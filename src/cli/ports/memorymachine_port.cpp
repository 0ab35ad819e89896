#include "cli/ports/memorymachine_port.h"

#include <string>

#include "cli/ports/recorded_fault.h"

namespace vmlab::cli {

void MemorymachinePort::load(Console&, const SourceFile&, Program cells) {
    machine_ = std::make_unique<memorymachine>();
    // Cells past the memory are dropped by set_memory; the image reader keeps within it.
    for (std::size_t address = 0; address < cells.size(); ++address)
        machine_->set_memory(static_cast<int>(address), cells[address]);
}

run_end MemorymachinePort::run(const RunOptions& options, TraceWriter& trace) {
    memorymachine& machine = *machine_;
    return run_recorded(machine, options, path_,
                        [&](int counter, const memorymachine::step_record& done) {
                            // The instruction as it was decoded before the step (the step may
                            // rewrite it), and the cell it wrote: the machine has neither stack nor
                            // registers.
                            trace.begin(counter, done.instruction);
                            if (done.written)
                                trace.memory(*done.written, machine.memory_at(*done.written));
                            trace.end();
                        });
}

RunResult MemorymachinePort::result(run_end end) const {
    return result_from_record(*machine_, end);
}

MachineView MemorymachinePort::view() const {
    return view_of_record(*machine_);
}

}  // namespace vmlab::cli
