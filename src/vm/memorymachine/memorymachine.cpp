#include "vm/memorymachine/memorymachine.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <new>

#include "util/wrapping.h"

namespace vmlab {

namespace {}  // namespace

const unsigned int memorymachine::memory_size;

memorymachine::memorymachine() {
    // calloc hands out fresh zero pages from the OS, so the 400 MB block costs nothing until
    // a cell is written.
    memory = static_cast<int*>(std::calloc(memory_size, sizeof(int)));
    if (memory == nullptr)
        throw std::bad_alloc();
}

memorymachine::~memorymachine() {
    std::free(memory);
}

int memorymachine::stop_with(exception kind, int c) {
    fault_state = fault_record{kind, c};
    return c;
}

int memorymachine::step(int c) {
    if (!address_in_memory(c))
        return stop_with(MEMORY_OUT_OF_BOUNDS, c);
    int* const m = memory;
    switch (m[c]) {
        case ADD:
        case SUBTRACT: {
            if (!cells_in_memory(c, 4))
                return stop_with(MEMORY_OUT_OF_BOUNDS, c);
            const int a = m[c + 1];
            const int b = m[c + 2];
            const int d = m[c + 3];
            if (!address_in_memory(a) || !address_in_memory(b) || !address_in_memory(d)) {
                return stop_with(MEMORY_OUT_OF_BOUNDS, c);
            }
            m[d] = m[c] == ADD ? wrap_add(m[a], m[b]) : wrap_sub(m[a], m[b]);
            return c + 4;
        }
        case JUMP_IF_POSITIVE: {
            if (!cells_in_memory(c, 3))
                return stop_with(MEMORY_OUT_OF_BOUNDS, c);
            const int a = m[c + 1];
            if (!address_in_memory(a))
                return stop_with(MEMORY_OUT_OF_BOUNDS, c);
            // A target outside the memory faults when it is fetched as the next counter.
            return m[a] > 0 ? m[c + 2] : c + 3;
        }
        case HALT: halted = true; return c;
        default: return c + 1;
    }
}

void memorymachine::interpret() {
    // The counter lives in a local: a store into memory could otherwise alias it and force a
    // reload on every instruction.
    int c = instruction_counter;
    while (!halted && !fault_state)
        c = step(c);
    instruction_counter = c;
}

bool memorymachine::interpret(std::uint64_t max_steps, const step_observer& observe) {
    for (std::uint64_t steps = 0; steps < max_steps; ++steps) {
        if (!running())
            return false;
        const int c = instruction_counter;
        const bool fetched = address_in_memory(c);
        const int code = fetched ? memory[c] : 0;
        instruction_counter = step(c);
        if (observe && fetched)
            observe(c, code);
    }
    return running();
}

void memorymachine::print_memory(int count) {
    // Only cells that exist are printed, whatever the caller asks for.
    const unsigned last = count <= 0 ? 0u : std::min(static_cast<unsigned>(count), memory_size);
    for (unsigned address = 0; address < last; ++address)
        std::cout << memory[address] << ' ';
    std::cout << std::endl;
}

void memorymachine::reset() {
    halted = false;
    instruction_counter = 0;
    fault_state.reset();
}

void memorymachine::set_memory(int location, int value) {
    if (address_in_memory(location))
        memory[location] = value;
}

int memorymachine::memory_at(int address) const {
    return address_in_memory(address) ? memory[address] : 0;
}

std::string memorymachine::instruction_at(int address) const {
    const int code = memory_at(address);
    const MemorymachineOpInfo& op = memorymachine_op_info(code);
    std::string text(op.mnemonic);
    const auto append = [&text](int value) {
        text += ' ';
        text += std::to_string(value);
    };
    if (&op == &memorymachine_nop) {
        append(code);
    } else {
        for (int k = 1; k < op.cells; ++k)
            append(memory_at(wrap_add(address, k)));
    }
    return text;
}

}  // namespace vmlab
