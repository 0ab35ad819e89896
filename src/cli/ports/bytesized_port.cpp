/*
 * Runs the byte-sized-instruction machine for the command line: load builds it with the constants
 * kept since construction, and run drives that machine, so load must come first.
 */
#include "cli/ports/bytesized_port.h"

#include "cli/run_policy.h"

namespace vmlab::cli {

void BytesizedPort::load(Console&, const SourceFile&, Program program, const RunOptions& options) {
    session::Setup setup = setup_of(options);
    // Applied after setup_of, so these values replace what it left at the same index; for a
    // repeated index the last setting wins.
    for (const formats::ConstantSetting& setting : constants_)
        setup.constants[static_cast<std::size_t>(setting.index)] = setting.value;
    machine_ = Kind::load(std::move(program), setup);
}

bool BytesizedPort::runs_plain(const RunOptions& options) const {
    return plain_loop_serves(options, [](std::size_t) { return true; });
}

void BytesizedPort::run(const RunOptions& options, TraceWriter& trace) {
    run_as_asked<Kind>(*machine_, options, runs_plain(options),
                       [&](const session::ObservedStep<Kind>& step) {
                           trace.begin(step.counter(), step.instruction());
                           trace.state(step.after());
                           trace.end();
                       });
}

}  // namespace vmlab::cli
