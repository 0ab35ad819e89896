#include "cli/run_report.h"

#include <string>

#include "cli/diagnostics.h"
#include "cli/exit_status.h"
#include "cli/state_writer.h"

namespace vmlab::cli {

namespace {

// The message of a run that did not end normally, or nothing.
std::string end_message(const RunResult& result, const RunOptions& options) {
    switch (result.end) {
        case RunEnd::RanToEnd:
        case RunEnd::Halted: return {};
        case RunEnd::Fault:
            return "fault " + std::string(fault_name(result.fault)) + " at instruction " +
                   std::to_string(result.fault_at);
        case RunEnd::StepLimit:
            return "step limit of " + std::to_string(options.step_budget()) +
                   " instructions reached at counter " + std::to_string(result.counter);
        case RunEnd::StackLimit:
            return "stack limit of " + std::to_string(options.max_stack) +
                   " values reached at counter " + std::to_string(result.counter);
    }
    return {};
}

// The instruction a message is about: the one that faulted, the one the step limit kept from
// running, or the one that took the stack past its limit (the counter has moved past it).
std::int64_t instruction_of(const RunResult& result) {
    switch (result.end) {
        case RunEnd::Fault: return result.fault_at;
        case RunEnd::StackLimit: return result.counter - 1;
        case RunEnd::RanToEnd:
        case RunEnd::Halted:
        case RunEnd::StepLimit: break;
    }
    return result.counter;
}

void report_end(Console& console, const SourceFile& source, const RunResult& result,
                const RunOptions& options, const ProgramOrigin& origin) {
    const std::string message = end_message(result, options);
    if (message.empty())
        return;
    const bool fault = result.end == RunEnd::Fault;
    const std::int64_t index = instruction_of(result);
    if (index < 0 || static_cast<std::uint64_t>(index) >= origin.positions.size()) {
        console.err << source.name() + (fault ? ": runtime error: " : ": error: ") + message + "\n";
        return;
    }
    const Diagnostic at{message, origin.positions[static_cast<std::size_t>(index)]};
    if (fault)
        report_runtime_error(console.err, source, at);
    else
        report_error(console.err, source, at);
}

int status_of(RunEnd end) {
    switch (end) {
        case RunEnd::RanToEnd:
        case RunEnd::Halted: return exit_success;
        case RunEnd::Fault: return exit_fault;
        case RunEnd::StepLimit:
        case RunEnd::StackLimit: return exit_limit;
    }
    return exit_fault;
}

}  // namespace

int finish_run(Console& console, const SourceFile& source, const RunResult& result,
               const MachineView& machine, const RunOptions& options, const ProgramOrigin& origin) {
    // What the program printed comes before what is said about its end.
    console.out.flush();
    report_end(console, source, result, options, origin);
    if (options.state)
        write_state(console.err, result, machine, options,
                    origin.variables ? &*origin.variables : nullptr);
    return status_of(result.end);
}

}  // namespace vmlab::cli
