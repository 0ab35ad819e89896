#include "vm/stackmachine/stackmachine.h"

#include <cstdlib>
#include <iostream>
#include <new>

#include "util/wrapping.h"

namespace vmlab {

namespace {

bool address_in_memory(int address) {
    return address >= 0 && address < stackmachine::memory_size;
}

}  // namespace

stackmachine::stackmachine(std::ostream* vm_out) : vm_out(vm_out) {
    // calloc hands out fresh zero pages from the OS, so the 400 MB block costs nothing until
    // a cell is written.
    memory = static_cast<int*>(std::calloc(memory_size, sizeof(int)));
    if (memory == nullptr)
        throw std::bad_alloc();
    // Compiled code rarely goes deeper than a handful of values; reserving keeps the run loop
    // free of allocation.
    vm_stack.reserve(256);
}

stackmachine::~stackmachine() {
    std::free(memory);
}

void stackmachine::set_program_text(std::vector<StackmachineInstruction> bytecode) {
    instructions = std::move(bytecode);
}

bool stackmachine::running() const {
    return static_cast<std::size_t>(static_cast<unsigned>(instruction_counter)) <
               instructions.size() &&
           not_halted && !exception_set;
}

// The state one instruction works on. The counter is held in a local while a run lasts: the
// stack and the memory are ints and so could alias the int member, and a loop over the member
// would reload and store it around every instruction.
struct stackmachine::Registers {
    stackmachine& machine;
    std::vector<int>& stack;
    unsigned counter;

    explicit Registers(stackmachine& m)
        : machine(m), stack(m.vm_stack), counter(static_cast<unsigned>(m.instruction_counter)) {}
    void write_back() { machine.instruction_counter = static_cast<int>(counter); }

    // Jumps store target - 1 because the run loop adds 1 after every instruction; unsigned, so
    // that the most negative target wraps instead of overflowing.
    void jump_to(int target) { counter = static_cast<unsigned>(target) - 1u; }
    bool fault(exception kind) {
        machine.exception_set = true;
        machine.exception_type = kind;
        return false;
    }

    // Runs one instruction; false when it halted or faulted the machine.
    bool execute(StackmachineInstruction instruction) {
        const std::size_t depth = stack.size();
        switch (instruction.type) {
            case StackmachineInstruction::Copy:
                if (depth >= 1)
                    stack.push_back(stack[depth - 1]);
                break;
            case StackmachineInstruction::Over:
                if (depth >= 2)
                    stack.push_back(stack[depth - 2]);
                break;
            case StackmachineInstruction::Push: stack.push_back(instruction.opt_data); break;
            case StackmachineInstruction::Drop:
                if (depth < 1)
                    return fault(STACK_POP_FROM_EMPTY);
                stack.pop_back();
                break;
            case StackmachineInstruction::Swap:
                if (depth >= 2)
                    std::swap(stack[depth - 1], stack[depth - 2]);
                break;
            case StackmachineInstruction::Add:
                if (depth < 2)
                    return fault(STACK_POP_FROM_EMPTY);
                stack[depth - 2] = wrap_add(stack[depth - 2], stack[depth - 1]);
                stack.pop_back();
                break;
            case StackmachineInstruction::Sub:
                if (depth < 2)
                    return fault(STACK_POP_FROM_EMPTY);
                stack[depth - 2] = wrap_sub(stack[depth - 2], stack[depth - 1]);
                stack.pop_back();
                break;
            case StackmachineInstruction::Load: {
                if (depth < 1)
                    return fault(STACK_POP_FROM_EMPTY);
                const int address = stack[depth - 1];
                if (!address_in_memory(address))
                    return fault(MEMORY_OUT_OF_BOUNDS);
                stack[depth - 1] = machine.memory[address];
                break;
            }
            case StackmachineInstruction::Store: {
                if (depth < 2)
                    return fault(STACK_POP_FROM_EMPTY);
                const int load_address = stack[depth - 1];
                if (!address_in_memory(load_address))
                    return fault(MEMORY_OUT_OF_BOUNDS);
                machine.memory[load_address] = stack[depth - 2];
                stack.resize(depth - 2);
                break;
            }
            case StackmachineInstruction::Jump: jump_to(instruction.opt_data); break;
            case StackmachineInstruction::Jumpleq:
                if (depth < 1)
                    return fault(STACK_POP_FROM_EMPTY);
                if (stack[depth - 1] <= 0)
                    jump_to(instruction.opt_data);
                stack.pop_back();
                break;
            case StackmachineInstruction::JumpTarget: break;
            case StackmachineInstruction::Halt: machine.not_halted = false; return false;
            case StackmachineInstruction::PrintInt:
                if (depth < 1)
                    return fault(STACK_POP_FROM_EMPTY);
                *machine.vm_out << stack[depth - 1];
                stack.pop_back();
                break;
            default: break;  // a value outside the enumeration does nothing
        }
        return true;
    }
};

void stackmachine::execute(StackmachineInstruction instruction) {
    Registers registers(*this);
    registers.execute(instruction);
    registers.write_back();
}

void stackmachine::interpret() {
    if (!not_halted || exception_set)
        return;
    Registers registers(*this);
    const StackmachineInstruction* const code = instructions.data();
    const std::size_t length = instructions.size();
    // The counter is compared unsigned: a negative counter counts as past the end.
    while (registers.counter < length) {
        const bool go_on = registers.execute(code[registers.counter]);
        ++registers.counter;
        if (!go_on)
            break;
    }
    registers.write_back();
}

bool stackmachine::interpret(std::uint64_t max_steps, const step_observer& observe) {
    for (std::uint64_t steps = 0; steps < max_steps; ++steps) {
        if (!running())
            return false;
        const int counter = instruction_counter;
        const StackmachineInstruction instruction = instructions[static_cast<std::size_t>(counter)];
        execute(instruction);
        // Unsigned, as in the plain loop: a jump to the most negative target leaves the
        // counter at the largest int, and the step past it must wrap, not overflow.
        instruction_counter = static_cast<int>(static_cast<unsigned>(instruction_counter) + 1u);
        if (observe)
            observe(counter, instruction);
    }
    return running();
}

void stackmachine::print_stack() {
    for (int value : vm_stack)
        std::cout << value << ' ';
    std::cout << std::endl;
}

void stackmachine::print_memory(int count) {
    // Only cells that exist are printed, whatever the caller asks for.
    const int last = count < memory_size ? count : memory_size;
    for (int address = 0; address < last; ++address)
        std::cout << memory[address] << ' ';
    std::cout << std::endl;
}

void stackmachine::set_memory(int location, int value) {
    if (address_in_memory(location))
        memory[location] = value;
}

void stackmachine::print_instructions() {}

}  // namespace vmlab
