#include "cli/run_report.h"

#include <string>

#include "cli/diagnostics.h"
#include "cli/exit_status.h"
#include "cli/state_writer.h"

namespace vmlab::cli {

namespace {

// The instruction a message is about: the one that faulted, the one the step limit kept from
// running, or the one that took the stack past its limit (the counter has moved past it).
std::int64_t instruction_of(const state_record& state) {
    switch (state.end.value_or(run_end::ran_out)) {
        case run_end::faulted: return state.fault->counter;
        case run_end::stack_limit: return std::int64_t{state.run_counter} - 1;
        case run_end::ran_out:
        case run_end::halted:
        case run_end::step_limit: break;
    }
    return state.run_counter;
}

// The message of a run that did not end normally, or nothing: a fault in words with its name
// after them, a limit with the instruction it stopped.
std::string end_message(const state_record& state, const RunOptions& options,
                        const std::string& fault_words) {
    const std::string at = std::to_string(instruction_of(state));
    switch (state.end.value_or(run_end::ran_out)) {
        case run_end::ran_out:
        case run_end::halted: return {};
        case run_end::faulted: {
            const std::string kind(state.fault_name());
            if (fault_words.empty())
                return "fault " + kind + " at instruction " + at;
            return fault_words + " (" + kind + ")";
        }
        case run_end::step_limit:
            return "step limit of " + std::to_string(options.step_budget()) +
                   " instructions reached at instruction " + at;
        case run_end::stack_limit:
            return "stack limit of " + std::to_string(options.max_stack) +
                   " values reached at instruction " + at;
    }
    return {};
}

void report_end(Console& console, const SourceFile& source, const state_record& state,
                const RunOptions& options, const ProgramOrigin& origin,
                const std::string& fault_words) {
    const std::string message = end_message(state, options, fault_words);
    if (message.empty())
        return;
    const bool fault = state.end == run_end::faulted;
    const std::int64_t index = instruction_of(state);
    if (index < 0 || static_cast<std::uint64_t>(index) >= origin.positions.size()) {
        console.err << unplaced_message(console.err, source.name(),
                                        fault ? "runtime error" : "error", message);
        return;
    }
    const Diagnostic at{message, origin.positions[static_cast<std::size_t>(index)]};
    if (fault)
        report_runtime_error(console.err, source, at);
    else
        report_error(console.err, source, at);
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

int finish_run(Console& console, const SourceFile& source, const state_record& state,
               const RunOptions& options, const ProgramOrigin& origin,
               const std::string& fault_words) {
    const int status = status_of(state.end.value_or(run_end::ran_out));
    // What the program printed comes before what is said about its end.
    console.out.flush();
    report_end(console, source, state, options, origin, fault_words);
    if (options.state && options.memory_cells > state.memory.capacity)
        console.err << unplaced_message(console.err, "", "warning",
                                        "--memory " + std::to_string(options.memory_cells) +
                                            " is more than the " +
                                            std::to_string(state.memory.capacity) +
                                            " cells of the memory; all of them are shown");
    if (options.state)
        write_state(console.err, state, options, origin.variables ? &*origin.variables : nullptr);
    return status;
}

}  // namespace vmlab::cli
