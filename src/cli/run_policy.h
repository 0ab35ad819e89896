// How a machine is run for the options. Its own plain loop is the fastest and is taken when
// neither a step limit nor a trace is wanted and the program provably cannot take the stack past
// the limit; otherwise the step-counted run under the limits (the machine's own, which an engine
// may keep at its speed; the reference's, instruction by instruction, when traced).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "cli/run_options.h"
#include "vm/common/run.h"

namespace vmlab::cli {

inline run_limits limits_of(const RunOptions& options) {
    constexpr std::uint64_t widest = std::numeric_limits<std::size_t>::max();
    return {options.step_budget(), static_cast<std::size_t>(std::min(options.max_stack, widest))};
}

// `stays_within(max_stack)` tells whether the loaded program cannot take the stack deeper than
// max_stack values; it is asked only when the plain loop is otherwise possible. Calls
// trace_step after each instruction when tracing. How the run ended, or nothing after the plain
// loop, whose end the machine's state tells.
template <class Machine, class StaysWithin, class TraceStep>
std::optional<run_end> run_as_asked(Machine& machine, const RunOptions& options,
                                    const StaysWithin& stays_within, const TraceStep& trace_step) {
    const run_limits limits = limits_of(options);
    if (!options.trace && !options.max_steps && stays_within(limits.max_stack)) {
        machine.interpret();
        return std::nullopt;
    }
    if (!options.trace)
        return machine.run(limits);
    return machine.run(limits, trace_step);
}

// Which way a port's last run went, and how it ended: as the step-counted run told, or, after
// the plain loop, as the machine's state tells.
class RunPath {
public:
    bool ran_plain() const { return plain_; }

    template <class EndOfState>
    run_end settle(std::optional<run_end> told, const EndOfState& end_of_state) {
        plain_ = !told.has_value();
        return told ? *told : end_of_state();
    }

private:
    bool plain_ = false;
};

}  // namespace vmlab::cli
