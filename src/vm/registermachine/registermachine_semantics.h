// The effects of the register-machine operations, written once for both machines. Each machine
// has the same public data members (registers, memory, counter, stack, flags); these templates
// act on them, and each machine's methods call them, so the two cannot drift apart.
// inlined_registermachine::interpret repeats only the register cases, inline in its loop.
#pragma once

#include <cstdlib>
#include <iostream>
#include <new>
#include <utility>

#include "util/wrapping.h"
#include "vm/registermachine/registermachine_instructionset.h"

namespace vmlab::registermachine_isa {

using vmlab::wrap_add;
using vmlab::wrap_sub;

// A negative address reads as a huge unsigned one, so one comparison covers both ends.
inline bool address_in_memory(int address) {
    return static_cast<unsigned>(address) < memory_size;
}

// calloc hands out fresh zero pages, so the 400 MB block costs nothing until a cell is written.
inline int* allocate_memory() {
    auto* memory = static_cast<int*>(std::calloc(memory_size, sizeof(int)));
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

// Registers 0 to 4; any other number reads 0 and is not written.
template <class Machine>
int read_register(const Machine& machine, int reg) {
    switch (reg) {
        case 0: return machine.reg_a;
        case 1: return machine.reg_b;
        case 2: return machine.reg_c;
        case 3: return machine.reg_d;
        case 4: return machine.reg_e;
        default: return 0;
    }
}

template <class Machine>
void write_register(Machine& machine, int reg, int val) {
    switch (reg) {
        case 0: machine.reg_a = val; break;
        case 1: machine.reg_b = val; break;
        case 2: machine.reg_c = val; break;
        case 3: machine.reg_d = val; break;
        case 4: machine.reg_e = val; break;
        default: break;
    }
}

template <class Machine>
void fault(Machine& machine, exception kind) {
    machine.exception_set = true;
    machine.exception_type = kind;
}

// Jumps store target - 1 because the run loop adds 1 after every instruction.
template <class Machine>
void jump_to(Machine& machine, int target) {
    machine.instruction_counter = wrap_sub(target, 1);
}

template <class Machine>
void execute(Machine& machine, instruction instruction) {
    auto& stack = machine.vm_stack;
    const std::size_t depth = stack.size();
    const int a = instruction.argument1;
    const int b = static_cast<int>(instruction.argument2);
    const auto reg = [&machine](int r) { return machine.read_register(r); };
    const auto set = [&machine](int r, int val) { machine.write_register(r, val); };
    switch (instruction.operation) {
        case COPY:
            if (depth >= 1)
                stack.push_back(stack.back());
            break;
        case OVER:
            if (depth >= 2)
                stack.push_back(stack[depth - 2]);
            break;
        case PUSH: stack.push_back(a); break;
        case DROP:
            if (depth < 1)
                return fault(machine, STACK_POP_FROM_EMPTY);
            stack.pop_back();
            break;
        case SWAP:
            if (depth >= 2)
                std::swap(stack[depth - 1], stack[depth - 2]);
            break;
        case ADD:
            if (depth < 2)
                return fault(machine, STACK_POP_FROM_EMPTY);
            stack[depth - 2] = wrap_add(stack[depth - 2], stack[depth - 1]);
            stack.pop_back();
            break;
        case SUB:
            if (depth < 2)
                return fault(machine, STACK_POP_FROM_EMPTY);
            stack[depth - 2] = wrap_sub(stack[depth - 2], stack[depth - 1]);
            stack.pop_back();
            break;
        case LOAD: {
            if (depth < 1)
                return fault(machine, STACK_POP_FROM_EMPTY);
            const int address = stack.back();
            if (!address_in_memory(address))
                return fault(machine, MEMORY_OUT_OF_BOUNDS);
            stack.back() = machine.memory[address];
            break;
        }
        case STORE: {
            if (depth < 2)
                return fault(machine, STACK_POP_FROM_EMPTY);
            const int load_address = stack[depth - 1];
            if (!address_in_memory(load_address))
                return fault(machine, MEMORY_OUT_OF_BOUNDS);
            machine.memory[load_address] = stack[depth - 2];
            stack.resize(depth - 2);
            break;
        }
        case JUMP: jump_to(machine, a); break;
        case JUMPLEQ:
            if (depth < 1)
                return fault(machine, STACK_POP_FROM_EMPTY);
            if (stack.back() <= 0)
                jump_to(machine, a);
            stack.pop_back();
            break;
        case R_CONST: set(a, b); break;
        case R_ADD: set(a, wrap_add(reg(a), reg(b))); break;
        case R_SUB: set(a, wrap_sub(reg(a), reg(b))); break;
        case R_LOAD: {
            const int address = reg(b);
            if (!address_in_memory(address))
                return fault(machine, MEMORY_OUT_OF_BOUNDS);
            set(a, machine.memory[address]);
            break;
        }
        case R_STORE: {
            const int address = reg(a);
            if (!address_in_memory(address))
                return fault(machine, MEMORY_OUT_OF_BOUNDS);
            machine.memory[address] = reg(b);
            break;
        }
        case R_MOVE: set(a, reg(b)); break;
        case R_PUSH: stack.push_back(reg(a)); break;
        case R_JUMPGZ:
            if (reg(a) != 0)
                jump_to(machine, b);
            break;
        case R_INC: set(a, wrap_add(reg(a), 1)); break;
        case R_DEC: set(a, wrap_sub(reg(a), 1)); break;
        case HALT: machine.not_halted = false; break;
        default: break;  // a value outside the enumeration does nothing
    }
}

template <class Machine>
void print_stack(const Machine& machine) {
    for (int value : machine.vm_stack)
        std::cout << value << ' ';
    std::cout << std::endl;
}

// Only cells that exist are printed, whatever the caller asks for.
template <class Machine>
void print_memory(const Machine& machine, int count) {
    const unsigned last = count <= 0 ? 0U
                          : static_cast<unsigned>(count) < memory_size
                              ? static_cast<unsigned>(count)
                              : memory_size;
    for (unsigned address = 0; address < last; ++address) {
        std::cout << machine.memory[address] << ' ';
    }
    std::cout << std::endl;
}

template <class Machine>
void set_memory(Machine& machine, int location, int value) {
    if (address_in_memory(location))
        machine.memory[location] = value;
}

template <class Machine>
void print_instructions(const Machine& machine) {
    for (const instruction& instr : machine.instructions) {
        std::cout << instruction_to_string(instr) << std::endl;
    }
}

}  // namespace vmlab::registermachine_isa
