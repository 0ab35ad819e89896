#include "cli/ports/bytesized_port.h"

#include "cli/ports/recorded_fault.h"

namespace vmlab::cli {

void BytesizedPort::load(Console&, const SourceFile&, Program program) {
    machine_ = std::make_unique<si_stackmachine>();
    for (const ConstantSetting& setting : constants_)
        machine_->set_constant(setting.index, setting.value);
    machine_->append_instructions(program);
}

run_end BytesizedPort::run(const RunOptions& options, TraceWriter& trace) {
    return run_recorded(*machine_, options, path_,
                        [&](int counter, si_stackmachine::instruction instruction) {
                            trace.begin(counter, disassemble_si(instruction));
                            trace.registers(machine_->registers());
                            trace.value("test_result", machine_->tested_value());
                            trace.end();
                        });
}

RunResult BytesizedPort::result(run_end end) const {
    return result_from_record(*machine_, end);
}

MachineView BytesizedPort::view() {
    registers_ = machine_->registers();
    MachineView view = view_of_record(*machine_);
    view.registers = registers_;
    view.test_result = machine_->tested_value();
    return view;
}

}  // namespace vmlab::cli
