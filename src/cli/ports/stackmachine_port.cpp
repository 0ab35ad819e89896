#include "cli/ports/stackmachine_port.h"

#include "cli/run_policy.h"
#include "listing/stackmachine_listing.h"
#include "vm/stackmachine/stack_flow.h"

namespace vmlab::cli {

void StackmachinePort::load(Console& console, const SourceFile&, Program program) {
    machine_ = make_stackmachine(engine_.engine, &console.out, EngineOptions{engine_.perf_map, {}});
    machine_->set_program_text(std::move(program));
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
        return flow.one_depth_each && static_cast<std::uint64_t>(flow.deepest) <= max_stack;
    });
}

void StackmachinePort::run(const RunOptions& options, TraceWriter& trace) {
    stackmachine& machine = *machine_;
    run_as_asked(machine, options, runs_plain(options),
                 [&](int counter, const StackmachineInstruction& instruction) {
                     trace.begin(counter, format_instruction(instruction));
                     trace.state(machine.snapshot());
                     trace.end();
                 });
}

}  // namespace vmlab::cli
