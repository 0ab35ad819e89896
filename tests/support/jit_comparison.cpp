/*
 * Checks the native tier against the reference stackmachine, and is compiled only when that tier
 * is built in. compare resets both machines, runs each program first on the reference, which fills
 * cells_ and counts steps, then on jit_, and leaves the verdict to difference. State carries over
 * from program to program within one call, but not from one call to the next.
 */
#if VMLAB_HAVE_JIT
#include "support/jit_comparison.h"

namespace vmlab {

namespace {

constexpr int window = 32;

bool is_address(int value) {
    return value >= 0 && value < stackmachine::memory_size;
}

// Must be called before the instruction runs, while the address is still on top of the stack.
void note_address(const stackmachine& machine, std::set<int>& addresses) {
    if (!machine.running() || machine.vm_stack.empty())
        return;
    const auto type =
        machine.instructions[static_cast<std::size_t>(machine.instruction_counter)].type;
    if ((type == StackmachineInstruction::Load || type == StackmachineInstruction::Store) &&
        is_address(machine.vm_stack.back()))
        addresses.insert(machine.vm_stack.back());
}

// Both machines go through this same formatting, so equal strings mean equal fault or halt state,
// counter and stack.
std::string end_of(const stackmachine& machine) {
    std::ostringstream text;
    if (machine.exception_set)
        text << "fault " << machine.exception_type;
    else
        text << (machine.not_halted ? "running/ran out" : "halted");
    text << " at " << machine.instruction_counter << ", stack";
    for (int value : machine.vm_stack)
        text << ' ' << value;
    return text.str();
}

}  // namespace

JitComparison::JitComparison() : reference_(&reference_out_), jit_(&jit_out_) {}

void JitComparison::reset() {
    // The cast gives both list entries one pointer type, so a single loop puts the two machines
    // into the same starting state.
    for (stackmachine* machine : {&reference_, static_cast<stackmachine*>(&jit_)}) {
        machine->not_halted = true;
        machine->exception_set = false;
        machine->exception_type = stackmachine::MEMORY_OUT_OF_BOUNDS;
        machine->instruction_counter = 0;
        machine->vm_stack.clear();
        machine->instructions.clear();
        // Only the cells of the last comparison are zeroed, so this has to come before cells_ is
        // refilled below.
        for (int address : cells_)
            machine->set_memory(address, 0);
    }
    reference_out_.str("");
    jit_out_.str("");
    cells_.clear();
    for (int address = 0; address < window; ++address)
        cells_.insert(address);
}

std::optional<std::string> JitComparison::compare(const std::vector<Bytecode>& programs,
                                                  std::uint64_t max_steps) {
    reset();
    all_native_ = true;
    std::uint64_t steps_left = max_steps;
    for (const Bytecode& program : programs) {
        for (const StackmachineInstruction& instruction : program) {
            if (is_address(instruction.opt_data))
                cells_.insert(instruction.opt_data);
        }
        reference_.set_program_text(program);
        note_address(reference_, cells_);
        std::uint64_t steps = 0;
        const bool stopped = reference_.interpret(steps_left, [&](int, const auto&) {
            ++steps;
            note_address(reference_, cells_);
        });
        // The native run has no step limit, so a program the reference could not finish is not
        // started there.
        if (stopped)
            return std::nullopt;
        // What this program used is taken from the budget shared by those that follow.
        steps_left -= steps;
        jit_.set_program_text(program);
        // Read before interpret, since a machine that is already stopped runs no native code and
        // should not clear all_native_.
        const bool runs = jit_.running();
        jit_.interpret();
        if (runs && !jit_.ran_native())
            all_native_ = false;
    }
    return difference();
}

std::optional<std::string> JitComparison::difference() const {
    if (reference_out_.str() != jit_out_.str())
        return "output: reference \"" + reference_out_.str() + "\", jit \"" + jit_out_.str() + "\"";
    const std::string reference_end = end_of(reference_);
    const std::string jit_end = end_of(jit_);
    if (reference_end != jit_end)
        return "end: reference " + reference_end + ", jit " + jit_end;
    for (int address : cells_) {
        if (reference_.memory[address] != jit_.memory_at(address)) {
            return "memory[" + std::to_string(address) + "]: reference " +
                   std::to_string(reference_.memory[address]) + ", jit " +
                   std::to_string(jit_.memory_at(address));
        }
    }
    // An empty string means agreement; nullopt is kept for the step limit in compare.
    return std::string();
}

}  // namespace vmlab
#endif
