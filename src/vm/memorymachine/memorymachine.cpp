#include "vm/memorymachine/memorymachine.h"

#include <iostream>

#include "util/force_inline.h"
#include "util/wrapping.h"

namespace vmlab {

const unsigned int memorymachine::memory_size;

memorymachine::memorymachine(int memory_cells)
    : memory_block_(memory_cells), memory(memory_block_.data()) {}

memorymachine::~memorymachine() = default;

int memorymachine::stop_with(exception kind, int c) {
    fault_state = fault_record{kind, c};
    return c;
}

// Inlined into the run loops: a call per instruction would cost as much as the instruction.
VMLAB_FORCE_INLINE int memorymachine::step(int c) {
    const int cells = memory_block_.size();
    const auto address_in_memory = [cells](int address) {
        return vmlab::address_in_memory(address, cells);
    };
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
    limit_.forget();
    // The counter lives in a local: a store into memory could otherwise alias it and force a
    // reload on every instruction.
    int c = instruction_counter;
    while (!halted && !fault_state)
        c = step(c);
    instruction_counter = c;
}

// A run without an observer takes the plain port, whose step is nothing but the machine's; the
// observed one decodes each instruction before it runs (the step may rewrite its own cells) and
// reports it after.
struct memorymachine::plain_port {
    memorymachine& machine;

    bool running() const { return machine.running(); }
    run_end end() const { return machine.fault_state ? run_end::faulted : run_end::halted; }
    void step() { machine.instruction_counter = machine.step(machine.instruction_counter); }
    std::size_t stack_depth() const { return 0; }
};

struct memorymachine::observed_port : plain_port {
    const step_observer& observe;
    step_record pending{0, {}, std::nullopt};

    void step() {
        const int c = machine.instruction_counter;
        if (!machine.memory_block_.contains(c))
            return plain_port::step();
        pending.opcode = machine.memory[c];
        pending.instruction = machine.instruction_at(c);
        pending.written.reset();
        if (pending.opcode == ADD || pending.opcode == SUBTRACT)
            pending.written = machine.memory_at(wrap_add(c, 3));
        plain_port::step();
        if (machine.fault_state)
            pending.written.reset();
        observe(c, pending);
    }
};

run_end memorymachine::run(const run_limits& limits, const step_observer& observe) {
    limit_.forget();
    if (!observe) {
        plain_port port{*this};
        return limit_.keep(run_steps(port, limits));
    }
    observed_port port{{*this}, observe};
    return limit_.keep(run_steps(port, limits));
}

state_record memorymachine::snapshot() const {
    state_record state;
    state.counter = instruction_counter;
    state.run_counter = instruction_counter;
    state.memory = {memory_block_.data(), static_cast<std::size_t>(memory_block_.size())};
    std::optional<run_end> stopped;
    if (fault_state)
        stopped = run_end::faulted;
    else if (halted)
        stopped = run_end::halted;
    state.end = limit_.end_or(stopped);
    // The counter stays on the operation code that faulted, as the fault record says.
    state.fault = fault_state;
    return state;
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
    limit_.forget();
}

void memorymachine::clear_memory() {
    memory = memory_block_.clear();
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
