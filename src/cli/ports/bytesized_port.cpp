#include "cli/ports/bytesized_port.h"

#include "cli/ports/recorded_fault.h"
#include "cli/run_policy.h"

namespace vmlab::cli {

void BytesizedPort::load(Console&, const SourceFile&, Program program) {
    machine_ = std::make_unique<si_stackmachine>();
    for (const ConstantSetting& setting : constants_)
        machine_->set_constant(setting.index, setting.value);
    machine_->append_instructions(program);
}

bool BytesizedPort::run(const RunOptions& options, TraceWriter& trace) {
    // stack limit: wired when the machine contract lands (options.max_stack)
    return run_as_asked(*machine_, options,
                        [&](int counter, si_stackmachine::instruction instruction) {
                            trace.begin(counter, disassemble_si(instruction));
                            trace.registers(machine_->registers());
                            trace.value("test_result", machine_->tested_value());
                            trace.end();
                        });
}

RunResult BytesizedPort::result(bool stopped_by_limit) const {
    return result_from_record(*machine_, stopped_by_limit);
}

MachineView BytesizedPort::view() {
    registers_ = machine_->registers();
    MachineView view;
    view.counter = machine_->counter();
    view.registers = registers_;
    view.test_result = machine_->tested_value();
    const si_stackmachine* machine = machine_.get();
    view.memory_at = [machine](std::size_t address) {
        return machine->memory_at(static_cast<int>(address));
    };
    view.memory_capacity = si_stackmachine::memory_capacity();
    return view;
}

}  // namespace vmlab::cli
