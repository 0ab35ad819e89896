/*
 * Runs a register machine program and reports how the run ended. The run functions pass one
 * instruction at a time to the inherited execute, which changes the registers, stack and memory
 * that snapshot later reads. A limit stop is remembered apart from the machine state and is
 * forgotten at the start of a run and on reset.
 */
#include "vm/registermachine/registermachine.h"

namespace vmlab {

registermachine::registermachine(int memory_cells) : machine_state(memory_cells) {}

registermachine::~registermachine() = default;

bool registermachine::running() const {
    return !end();
}

void registermachine::interpret() {
    limit_.forget();
    while (!end()) {
        machine_state::execute(instructions[static_cast<unsigned>(instruction_counter)]);
        // Also follows a jump, which leaves the counter one before its target: JUMP 5 sets 4, and
        // this makes it 5.
        instruction_counter = counter_after(instruction_counter);
    }
}

run_end registermachine::run(const run_limits& limits, const step_observer& observe) {
    limit_.forget();
    return limit_.keep(run_counted(
        *this, program_fields<instruction>{instruction_counter, instructions, &vm_stack}, limits,
        observe, [this](const instruction& next) { machine_state::execute(next); }));
}

void registermachine::reset() {
    machine_state::reset();
    limit_.forget();
}

state_record registermachine::snapshot() const {
    state_record state = shared_snapshot();
    state.counter = instruction_counter;
    state.run_counter = instruction_counter;
    state.end = limit_.end_or(end());
    // A faulting instruction leaves the counter alone, and the run loop still adds 1.
    if (exception_set)
        state.fault = fault_record<exception>{exception_type, counter_before(instruction_counter)};
    return state;
}

bool registermachine::interpret(std::uint64_t max_steps, const step_observer& observe) {
    return run(run_limits{max_steps, no_stack_limit}, observe) == run_end::step_limit;
}

}  // namespace vmlab
