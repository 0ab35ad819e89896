// How a machine is run for the options: its own loop when neither a step limit nor a trace is
// wanted (the fastest), otherwise the step-counted loop.
#pragma once

#include "cli/run_options.h"

namespace vmlab::cli {

// Calls trace_step after each instruction when tracing. True when the step limit stopped a run
// that could have gone on.
template <class Machine, class TraceStep>
bool run_as_asked(Machine& machine, const RunOptions& options, const TraceStep& trace_step) {
    if (!options.trace && !options.max_steps) {
        machine.interpret();
        return false;
    }
    if (!options.trace)
        return machine.interpret(options.step_budget());
    return machine.interpret(options.step_budget(), trace_step);
}

}  // namespace vmlab::cli
