#include "cli/ports/stackmachine_port.h"

#include "listing/stackmachine_listing.h"
#include "vm/stackmachine/stack_flow.h"

namespace vmlab::cli {

void StackmachinePort::load(Console& console, const SourceFile&, Program program) {
    machine_ = make_stackmachine(engine_.engine, &console.out, EngineOptions{engine_.perf_map});
    machine_->set_program_text(std::move(program));
}

run_end StackmachinePort::run(const RunOptions& options, TraceWriter& trace) {
    stackmachine& machine = *machine_;
    // With one depth at every instruction, a run from the start goes exactly as deep as the
    // walk does (all compiled code is of this kind).
    const auto stays_within = [&](std::size_t max_stack) {
        const stack_flow flow = follow_stack_depths(
            machine.instructions, machine.instruction_counter,
            static_cast<std::int64_t>(machine.vm_stack.size()), stack_rule::machine);
        return flow.one_depth_each && static_cast<std::uint64_t>(flow.deepest) <= max_stack;
    };
    const auto traced = [&](int counter, const StackmachineInstruction& instruction) {
        trace.begin(counter, format_instruction(instruction));
        trace.stack(machine.vm_stack);
        trace.end();
    };
    return path_.settle(run_as_asked(machine, options, stays_within, traced),
                        [&] { return machine.end().value_or(run_end::ran_out); });
}

RunResult StackmachinePort::result(run_end end) const {
    // A faulting instruction leaves the counter alone, and the run loop still adds 1.
    const int counter = machine_->instruction_counter;
    return {end, machine_->exception_type, counter, std::int64_t{counter} - 1};
}

MachineView StackmachinePort::view() const {
    MachineView view;
    view.counter = machine_->instruction_counter;
    view.stack = &machine_->vm_stack;
    const stackmachine* machine = machine_.get();
    view.memory_at = [machine](std::size_t address) { return machine->memory[address]; };
    view.memory_capacity = stackmachine::memory_size;
    return view;
}

}  // namespace vmlab::cli
