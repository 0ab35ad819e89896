#include "cli/ports/registermachine_port.h"

#include <algorithm>
#include <string>

namespace vmlab::cli {

namespace {

// The two machines have the same fields; these read them for either.

template <class Machine>
std::array<int, 5> registers_of(const Machine& machine) {
    return {machine.reg_a, machine.reg_b, machine.reg_c, machine.reg_d, machine.reg_e};
}

// A program without an operation that grows the stack cannot outgrow any limit; one with
// such an operation is run under the limit.
template <class Machine>
std::optional<run_end> run_traced(Machine& machine, const RunOptions& options, TraceWriter& trace) {
    const auto stays_within = [&](std::size_t) {
        return std::none_of(machine.instructions.begin(), machine.instructions.end(),
                            [](const registermachine_isa::instruction& instruction) {
                                return registermachine_isa::grows_stack(instruction.operation);
                            });
    };
    return run_as_asked(machine, options, stays_within,
                        [&](int counter, const registermachine_isa::instruction& instruction) {
                            trace.begin(counter, registermachine_isa::disassemble(instruction));
                            trace.registers(registers_of(machine));
                            trace.stack(machine.vm_stack);
                            trace.end();
                        });
}

// Both machines add 1 to the counter after a faulting instruction; the report names the
// instruction itself.
template <class Machine>
RunResult result_of(const Machine& machine, run_end end, int counter) {
    return {end, machine.exception_type, counter, std::int64_t{counter} - 1};
}

template <class Machine>
MachineView view_of(const Machine& machine, std::array<int, 5>& registers) {
    registers = registers_of(machine);
    MachineView view;
    view.registers = registers;
    view.stack = &machine.vm_stack;
    view.memory_at = [&machine](std::size_t address) { return machine.memory[address]; };
    view.memory_capacity = Machine::memory_size;
    return view;
}

}  // namespace

void RegistermachinePort::load(Console&, const SourceFile&, Program program) {
    machine_ = std::make_unique<registermachine>();
    machine_->instructions = std::move(program);
}

run_end RegistermachinePort::run(const RunOptions& options, TraceWriter& trace) {
    return path_.settle(run_traced(*machine_, options, trace),
                        [&] { return machine_->end().value_or(run_end::ran_out); });
}

RunResult RegistermachinePort::result(run_end end) const {
    return result_of(*machine_, end, machine_->instruction_counter);
}

MachineView RegistermachinePort::view() {
    MachineView view = view_of(*machine_, registers_);
    view.counter = machine_->instruction_counter;
    return view;
}

void InlinedRegistermachinePort::load(Console& console, const SourceFile& source, Program program) {
    if (program.size() > inlined_registermachine::window_size) {
        console.err << source.name() + ": warning: the inlined machine runs only the first " +
                           std::to_string(inlined_registermachine::window_size) + " of the " +
                           std::to_string(program.size()) + " instructions\n";
    }
    machine_ = std::make_unique<inlined_registermachine>();
    machine_->instructions = std::move(program);
}

run_end InlinedRegistermachinePort::run(const RunOptions& options, TraceWriter& trace) {
    return path_.settle(run_traced(*machine_, options, trace),
                        [&] { return machine_->last_run_end().value_or(run_end::ran_out); });
}

RunResult InlinedRegistermachinePort::result(run_end end) const {
    return result_of(*machine_, end, machine_->last_run_counter());
}

MachineView InlinedRegistermachinePort::view() {
    // Its counter is local to the run, so the state has no counter line.
    return view_of(*machine_, registers_);
}

}  // namespace vmlab::cli
