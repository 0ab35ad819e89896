/*
 * Sets up, resets, shows and prints the state that a register machine's run loop works on. The
 * memory block owns the cells, while the public memory pointer is a direct way to them for the run
 * loop and has to follow the block.
 */
#include "vm/registermachine/registermachine_semantics.h"

#include <iostream>

namespace vmlab::registermachine_isa {

machine_state::machine_state(int memory_cells) : memory_block_(memory_cells) {
    memory = memory_block_.data();
    // Programs rarely go deeper than a handful of values; reserving keeps the run loop free of
    // allocation.
    vm_stack.reserve(256);
}

// The memory stays as it is, and clearing the vectors keeps their capacity, so the space reserved
// for the stack survives.
void machine_state::reset() {
    not_halted = true;
    exception_set = false;
    exception_type = MEMORY_OUT_OF_BOUNDS;
    reg_a = reg_b = reg_c = reg_d = reg_e = 0;
    instruction_counter = 0;
    instructions.clear();
    vm_stack.clear();
}

// The pointer is taken anew from the block, so a copy of it held from before this call should not
// be used.
void machine_state::clear_memory() {
    memory = memory_block_.clear();
}

// Counter, run end and fault are left for the calling machine to fill in.
state_record machine_state::shared_snapshot() const {
    state_record state;
    state.registers = {
        {"reg_a", reg_a}, {"reg_b", reg_b}, {"reg_c", reg_c}, {"reg_d", reg_d}, {"reg_e", reg_e}};
    state.stack = std::span<const int>(vm_stack);
    state.memory = {memory, static_cast<std::size_t>(memory_cells())};
    return state;
}

void machine_state::print_stack() const {
    print_values(std::cout, vm_stack);
}

void machine_state::print_memory(int count) const {
    memory_block_.print(std::cout, count);
}

void machine_state::set_memory(int location, int value) {
    memory_block_.write(location, value);
}

void machine_state::print_instructions() const {
    for (const instruction& instr : instructions)
        std::cout << instruction_to_string(instr) << std::endl;
}

}  // namespace vmlab::registermachine_isa
