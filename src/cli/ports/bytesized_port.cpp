#include "cli/ports/bytesized_port.h"

#include "cli/run_policy.h"

namespace vmlab::cli {

void BytesizedPort::load(Console&, const SourceFile&, Program program) {
    machine_ = std::make_unique<si_stackmachine>();
    for (const formats::ConstantSetting& setting : constants_)
        machine_->set_constant(setting.index, setting.value);
    machine_->append_instructions(program);
}

bool BytesizedPort::runs_plain(const RunOptions& options) const {
    return plain_loop_serves(options, [](std::size_t) { return true; });
}

void BytesizedPort::run(const RunOptions& options, TraceWriter& trace) {
    run_as_asked(*machine_, options, runs_plain(options),
                 [&](int counter, si_stackmachine::instruction instruction) {
                     trace.begin(counter, disassemble_si(instruction));
                     trace.state(machine_->snapshot());
                     trace.end();
                 });
}

}  // namespace vmlab::cli
