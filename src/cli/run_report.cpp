#include "cli/run_report.h"

#include <string>

#include "cli/exit_status.h"
#include "cli/state_writer.h"

namespace vmlab::cli {

namespace {

// The message of a run that did not end normally, or nothing.
std::string end_message(const SourceFile& source, const RunResult& result,
                        const RunOptions& options) {
    switch (result.end) {
        case run_end::ran_out:
        case run_end::halted: return {};
        case run_end::faulted:
            return source.name() + ": runtime error: fault " +
                   std::string(fault_name(result.fault)) + " at instruction " +
                   std::to_string(result.fault_at) + "\n";
        case run_end::step_limit:
            return source.name() + ": error: step limit of " +
                   std::to_string(options.step_budget()) + " instructions reached at counter " +
                   std::to_string(result.counter) + "\n";
        case run_end::stack_limit:
            return source.name() + ": error: stack limit of " + std::to_string(options.max_stack) +
                   " values reached at counter " + std::to_string(result.counter) + "\n";
    }
    return {};
}

int status_of(run_end end) {
    switch (end) {
        case run_end::ran_out:
        case run_end::halted: return exit_success;
        case run_end::faulted: return exit_fault;
        case run_end::step_limit:
        case run_end::stack_limit: return exit_limit;
    }
    return exit_fault;
}

}  // namespace

int finish_run(Console& console, const SourceFile& source, const RunResult& result,
               const MachineView& machine, const RunOptions& options) {
    // What the program printed comes before what is said about its end.
    console.out.flush();
    console.err << end_message(source, result, options);
    if (options.state)
        write_state(console.err, result, machine, options.memory_cells);
    return status_of(result.end);
}

}  // namespace vmlab::cli
