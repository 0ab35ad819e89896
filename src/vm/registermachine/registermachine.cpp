#include "vm/registermachine/registermachine.h"

#include <cstdlib>

#include "vm/registermachine/registermachine_semantics.h"

namespace vmlab {

namespace isa = registermachine_isa;

registermachine::registermachine() : memory(isa::allocate_memory()) {
    // Programs rarely go deeper than a handful of values; reserving keeps the run loop free of
    // allocation.
    vm_stack.reserve(256);
}

registermachine::~registermachine() {
    std::free(memory);
}

registermachine::instruction registermachine::parse(std::string instruction_text) {
    return isa::parse(std::move(instruction_text));
}

void registermachine::execute(instruction instruction) {
    isa::execute(*this, instruction);
}

int registermachine::read_register(int reg) {
    return isa::read_register(*this, reg);
}

void registermachine::write_register(int reg, int val) {
    isa::write_register(*this, reg, val);
}

std::string registermachine::instruction_to_string(instruction instr) {
    return isa::instruction_to_string(instr);
}

void registermachine::print_stack() {
    isa::print_stack(*this);
}

// The counter read unsigned: a negative counter, left by a jump to a negative target, counts as
// past the end of the program.
std::size_t registermachine::counter_index() const {
    return static_cast<unsigned>(instruction_counter);
}

bool registermachine::running() const {
    return counter_index() < instructions.size() && not_halted && !exception_set;
}

void registermachine::interpret() {
    const std::size_t instructions_count = instructions.size();
    while (counter_index() < instructions_count && not_halted && !exception_set) {
        execute(instructions[counter_index()]);
        instruction_counter = isa::wrap_add(instruction_counter, 1);
    }
}

bool registermachine::interpret(std::uint64_t max_steps, const step_observer& observe) {
    for (std::uint64_t steps = 0; steps < max_steps; ++steps) {
        if (!running())
            return false;
        const int counter = instruction_counter;
        const instruction instr = instructions[counter_index()];
        execute(instr);
        instruction_counter = isa::wrap_add(instruction_counter, 1);
        if (observe)
            observe(counter, instr);
    }
    return running();
}

void registermachine::print_memory(int count) {
    isa::print_memory(*this, count);
}

void registermachine::set_memory(int location, int value) {
    isa::set_memory(*this, location, value);
}

void registermachine::print_instructions() {
    isa::print_instructions(*this);
}

}  // namespace vmlab
