#include "vm/stackmachine/stackmachine.h"

#include <iostream>

#include "vm/common/stack_ops.h"

namespace vmlab {

static_assert(static_cast<int>(StackmachineInstruction::Jumpleq) + 1 == stack_op_count,
              "the shared stack operations come first, in their order");

stackmachine::stackmachine(std::ostream* vm_out, int memory_cells)
    : vm_out(vm_out), memory_block_(memory_cells) {
    memory = memory_block_.data();
    // Compiled code rarely goes deeper than a handful of values; reserving keeps the run loop
    // free of allocation.
    vm_stack.reserve(256);
}

stackmachine::~stackmachine() = default;

void stackmachine::set_program_text(std::vector<StackmachineInstruction> bytecode) {
    instructions = std::move(bytecode);
}

bool stackmachine::running() const {
    return static_cast<std::size_t>(static_cast<unsigned>(instruction_counter)) <
               instructions.size() &&
           not_halted && !exception_set;
}

std::optional<run_end> stackmachine::end() const {
    const auto index = static_cast<std::size_t>(static_cast<unsigned>(instruction_counter));
    return end_from(!not_halted, exception_set, index < instructions.size());
}

void stackmachine::reset() {
    not_halted = true;
    exception_set = false;
    exception_type = MEMORY_OUT_OF_BOUNDS;
    instruction_counter = 0;
    vm_stack.clear();
    limit_.forget();
}

void stackmachine::clear_memory() {
    memory = memory_block_.clear();
}

// The counter is held in a local while a run lasts: the stack and the memory are ints and so
// could alias the int member, and a loop over the member would reload and store it around
// every instruction.
struct stackmachine::run_state {
    stackmachine& machine;
    std::vector<int>& stack;
    unsigned counter;

    explicit run_state(stackmachine& m)
        : machine(m), stack(m.vm_stack), counter(static_cast<unsigned>(m.instruction_counter)) {}
    void write_back() { machine.instruction_counter = static_cast<int>(counter); }

    bool fault(exception kind) {
        machine.exception_set = true;
        machine.exception_type = kind;
        return false;
    }

    // Runs one instruction; false when it halted or faulted the machine.
    bool execute(StackmachineInstruction instruction) {
        // Unsigned, so that a value below the enumeration is no shared operation either.
        if (static_cast<unsigned>(instruction.type) < unsigned{stack_op_count}) {
            switch (run_stack_op(static_cast<stack_op>(instruction.type), instruction.opt_data,
                                 stack, machine.memory, machine.memory_cells())) {
                case stack_outcome::next: return true;
                case stack_outcome::jump:
                    counter = static_cast<unsigned>(counter_before(instruction.opt_data));
                    return true;
                case stack_outcome::pop_from_empty: return fault(STACK_POP_FROM_EMPTY);
                case stack_outcome::out_of_bounds: return fault(MEMORY_OUT_OF_BOUNDS);
            }
        }
        switch (instruction.type) {
            case StackmachineInstruction::Halt: machine.not_halted = false; return false;
            case StackmachineInstruction::PrintInt:
                if (stack.empty())
                    return fault(STACK_POP_FROM_EMPTY);
                *machine.vm_out << stack.back();
                stack.pop_back();
                return true;
            default: return true;  // JumpTarget, and a value outside the enumeration
        }
    }
};

void stackmachine::execute(StackmachineInstruction instruction) {
    run_state state(*this);
    state.execute(instruction);
    state.write_back();
}

void stackmachine::interpret() {
    limit_.forget();
    if (!not_halted || exception_set)
        return;
    run_state state(*this);
    const StackmachineInstruction* const code = instructions.data();
    const std::size_t length = instructions.size();
    try {
        // The counter is compared unsigned: a negative counter counts as past the end.
        while (state.counter < length) {
            const bool go_on = state.execute(code[state.counter]);
            ++state.counter;
            if (!go_on)
                break;
        }
    } catch (...) {
        // An output stream that throws stops the run on the instruction that was writing.
        state.write_back();
        throw;
    }
    state.write_back();
}

run_end stackmachine::run(const run_limits& limits, const step_observer& observe) {
    limit_.forget();
    if (!observe)
        return limit_.keep(run_within(limits));
    return limit_.keep(run_counted(
        *this,
        program_fields<StackmachineInstruction>{instruction_counter, instructions, &vm_stack},
        limits, observe,
        [this](const StackmachineInstruction& instruction) { execute(instruction); }));
}

state_record stackmachine::snapshot() const {
    // A faulting instruction leaves the counter alone, and the run loop still adds 1.
    const int faulted_at = counter_before(instruction_counter);
    return {.counter = instruction_counter,
            .run_counter = instruction_counter,
            .registers = {},
            .test_result = std::nullopt,
            .stack = std::span<const int>(vm_stack),
            .memory = {memory, static_cast<std::size_t>(memory_cells())},
            .end = limit_.end_or(end()),
            .fault = exception_set
                         ? std::optional(fault_record<exception>{exception_type, faulted_at})
                         : std::nullopt};
}

run_end stackmachine::run_within(const run_limits& limits) {
    return run_counted(
        *this,
        program_fields<StackmachineInstruction>{instruction_counter, instructions, &vm_stack},
        limits, step_observer{},
        [this](const StackmachineInstruction& instruction) { execute(instruction); });
}

bool stackmachine::interpret(std::uint64_t max_steps, const step_observer& observe) {
    return run(run_limits{max_steps, no_stack_limit}, observe) == run_end::step_limit;
}

// Inspection output goes to standard output, apart from the program's own (vm_out).
void stackmachine::print_stack() {
    print_values(std::cout, vm_stack);
}

void stackmachine::print_memory(int count) {
    memory_block_.print(std::cout, count);
}

void stackmachine::set_memory(int location, int value) {
    memory_block_.write(location, value);
}

void stackmachine::print_instructions() {}

}  // namespace vmlab
