/*
 * Connects the stack machine to the command line's options, output and chosen engine. load must
 * come first, since the other two methods dereference the machine it creates; run then takes the
 * plain loop only if a walk over the program's stack depths shows that the limit holds.
 */
#include "cli/ports/stackmachine_port.h"

#include "cli/run_policy.h"
#include "vm/stackmachine/stack_flow.h"

namespace vmlab::cli {

void StackmachinePort::load(Console& console, const SourceFile&, Program program,
                            const RunOptions& options) {
    session::Setup setup = setup_of(options);
    // Passes the address of the console's stream, not a copy, so program output goes to that same
    // stream.
    setup.output = &console.out;
    setup.engine = engine_.engine;
    setup.perf_map = engine_.perf_map;
    setup.disabled_passes = engine_.disabled_passes;
    setup.pipeline = engine_.pipeline;
    machine_ = Kind::load(std::move(program), setup);
}

bool StackmachinePort::runs_plain(const RunOptions& options) const {
    const stackmachine& machine = *machine_;
    // With one depth at every instruction, a run from the start goes exactly as deep as the
    // walk does (all compiled code is of this kind).
    return plain_loop_serves(options, [&](std::size_t max_stack) {
        const state_record state = machine.snapshot();
        const stack_flow flow = follow_stack_depths(machine.instructions, *state.counter,
                                                    static_cast<std::int64_t>(state.stack->size()),
                                                    stack_rule::machine);
        // A depth equal to the limit still fits: with a limit of 100, a deepest point of 100 runs
        // plain and 101 is counted. If some instruction can be reached at different depths, the
        // walk proves nothing and the counted run is used.
        return flow.one_depth_each && static_cast<std::uint64_t>(flow.deepest) <= max_stack;
    });
}

void StackmachinePort::run(const RunOptions& options, TraceWriter& trace) {
    run_as_asked<Kind>(*machine_, options, runs_plain(options),
                       [&](const session::ObservedStep<Kind>& step) {
                           trace.begin(step.counter(), step.instruction());
                           trace.state(step.after());
                           trace.end();
                       });
}

}  // namespace vmlab::cli
