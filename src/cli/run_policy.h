// How a machine is run for the options. Its own plain loop is the fastest and is taken when
// neither a step limit nor a trace is wanted and the program provably cannot take the stack past
// the limit; otherwise the step-counted run under the limits (the machine's own, which an engine
// may keep at its speed; the reference's, instruction by instruction, when traced). Either way
// the machine's state record tells how the run ended.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "cli/run_options.h"
#include "session/machines.h"
#include "vm/common/run.h"

namespace vmlab::cli {

inline run_limits limits_of(const RunOptions& options) {
    constexpr std::uint64_t widest = std::numeric_limits<std::size_t>::max();
    return {options.step_budget(), static_cast<std::size_t>(std::min(options.max_stack, widest))};
}

// What every machine is set up with from the options.
inline session::Setup setup_of(const RunOptions& options) {
    session::Setup setup;
    setup.memory_cells = static_cast<int>(std::min<std::uint32_t>(
        options.memory_size, static_cast<std::uint32_t>(machine_memory_cells)));
    return setup;
}

// `stays_within(max_stack)` tells whether the loaded program cannot take the stack deeper than
// max_stack values; it is asked only when the plain loop is otherwise possible.
template <class StaysWithin>
bool plain_loop_serves(const RunOptions& options, const StaysWithin& stays_within) {
    return !options.trace && !options.max_steps && stays_within(limits_of(options).max_stack);
}

// Runs the machine's plain loop when `plain`, else the step-counted run under the options'
// limits, handing each step (a session::ObservedStep<Kind>) to trace_step when tracing.
template <class Kind, class TraceStep>
void run_as_asked(typename Kind::Machine& machine, const RunOptions& options, bool plain,
                  const TraceStep& trace_step) {
    if (plain) {
        machine.interpret();
        return;
    }
    if (!options.trace)
        machine.run(limits_of(options));
    else
        session::run_observed<Kind>(machine, limits_of(options), trace_step);
}

}  // namespace vmlab::cli
