#include "vm/memorymachine/memorymachine.h"

#include <iostream>

#include "util/wrapping.h"

namespace vmlab {

const unsigned int memorymachine::memory_size;

memorymachine::memorymachine() : memory(memory_block_.data()) {}

memorymachine::~memorymachine() = default;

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

run_end memorymachine::run(const run_limits& limits, const step_observer& observe) {
    struct port {
        memorymachine& machine;
        const step_observer& observe;
        // Filled only for an observed step; kept here so that an unobserved one builds nothing.
        step_record pending{0, {}, std::nullopt};

        bool running() const { return machine.running(); }
        run_end end() const {
            return end_from(machine.halted, machine.fault_state.has_value(), true)
                .value_or(run_end::ran_out);
        }
        // One call of the machine's step, so that the compiler can keep it inline in this loop.
        void step() {
            const int c = machine.instruction_counter;
            const bool watched = observe && address_in_memory(c);
            if (watched)
                decode(c);
            machine.instruction_counter = machine.step(c);
            if (watched)
                report(c);
        }
        // Decoded before the step: the step may rewrite its own cells.
        void decode(int c) {
            pending.opcode = machine.memory[c];
            pending.instruction = machine.instruction_at(c);
            pending.written.reset();
            if (pending.opcode == ADD || pending.opcode == SUBTRACT)
                pending.written = machine.memory_at(wrap_add(c, 3));
        }
        void report(int c) {
            if (machine.fault_state)
                pending.written.reset();
            observe(c, pending);
        }
        std::size_t stack_depth() const { return 0; }
    } machine_port{*this, observe};
    return run_steps(machine_port, limits);
}

bool memorymachine::interpret(std::uint64_t max_steps, const step_observer& observe) {
    return run(run_limits{max_steps, no_stack_limit}, observe) == run_end::step_limit;
}

void memorymachine::print_memory(int count) {
    memory_block_.print(std::cout, count);
}

void memorymachine::reset() {
    halted = false;
    instruction_counter = 0;
    fault_state.reset();
}

void memorymachine::clear_memory() {
    memory_block_.clear();
    memory = memory_block_.data();
}

void memorymachine::set_memory(int location, int value) {
    memory_block_.write(location, value);
}

int memorymachine::memory_at(int address) const {
    return memory_block_.read(address);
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
