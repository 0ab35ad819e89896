#include "vm/registermachine/registermachine.h"

namespace vmlab {

namespace isa = registermachine_isa;

registermachine::registermachine() = default;

registermachine::~registermachine() = default;

registermachine::instruction registermachine::parse(std::string instruction_text) {
    return isa::parse(std::move(instruction_text));
}

void registermachine::execute(instruction instruction) {
    machine_state::execute(instruction);
}

int registermachine::read_register(int reg) {
    return machine_state::read_register(reg);
}

void registermachine::write_register(int reg, int val) {
    machine_state::write_register(reg, val);
}

std::string registermachine::instruction_to_string(instruction instr) {
    return isa::instruction_to_string(instr);
}

void registermachine::print_stack() {
    machine_state::print_stack();
}

bool registermachine::running() const {
    return !end();
}

void registermachine::interpret() {
    limit_.forget();
    while (!end()) {
        machine_state::execute(instructions[static_cast<unsigned>(instruction_counter)]);
        instruction_counter = counter_after(instruction_counter);
    }
}

run_end registermachine::run(const run_limits& limits, const step_observer& observe) {
    return limit_.keep([&] {
        return run_counted(
            *this, program_fields<instruction>{instruction_counter, instructions, &vm_stack},
            limits, observe, [this](const instruction& next) { machine_state::execute(next); });
    });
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

void registermachine::print_memory(int count) {
    machine_state::print_memory(count);
}

void registermachine::set_memory(int location, int value) {
    machine_state::set_memory(location, value);
}

void registermachine::print_instructions() {
    machine_state::print_instructions();
}

}  // namespace vmlab
