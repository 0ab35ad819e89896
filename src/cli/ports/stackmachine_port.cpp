#include "cli/ports/stackmachine_port.h"

#include "cli/run_policy.h"
#include "listing/stackmachine_listing.h"

namespace vmlab::cli {

namespace {

Fault fault_of(stackmachine::exception kind) {
    switch (kind) {
        case stackmachine::MEMORY_OUT_OF_BOUNDS: return Fault::MemoryOutOfBounds;
        case stackmachine::STACK_POP_FROM_EMPTY: return Fault::StackPopFromEmpty;
    }
    return Fault::MemoryOutOfBounds;
}

}  // namespace

void StackmachinePort::load(Console& console, const SourceFile&, Program program) {
    machine_ = make_stackmachine(engine_.engine, &console.out, EngineOptions{engine_.perf_map});
    machine_->set_program_text(std::move(program));
}

bool StackmachinePort::run(const RunOptions& options, TraceWriter& trace) {
    // stack limit: wired when the machine contract lands (options.max_stack)
    return run_as_asked(*machine_, options,
                        [&](int counter, const StackmachineInstruction& instruction) {
                            trace.begin(counter, format_instruction(instruction));
                            trace.stack(machine_->vm_stack);
                            trace.end();
                        });
}

RunResult StackmachinePort::result(bool stopped_by_limit) const {
    RunResult result;
    result.counter = machine_->instruction_counter;
    if (machine_->exception_set) {
        // A faulting instruction leaves the counter alone, and the run loop still adds 1.
        result.end = RunEnd::Fault;
        result.fault = fault_of(machine_->exception_type);
        result.fault_at = result.counter - 1;
    } else if (!machine_->not_halted) {
        result.end = RunEnd::Halted;
    } else if (stopped_by_limit) {
        result.end = RunEnd::StepLimit;
    }
    return result;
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
