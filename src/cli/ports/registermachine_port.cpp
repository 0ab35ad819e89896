#include "cli/ports/registermachine_port.h"

#include <string>

#include "cli/run_policy.h"

namespace vmlab::cli {

namespace {

// The two machines have the same fields; these read them for either.

template <class Machine>
std::array<int, 5> registers_of(const Machine& machine) {
    return {machine.reg_a, machine.reg_b, machine.reg_c, machine.reg_d, machine.reg_e};
}

template <class Machine>
bool run_traced(Machine& machine, const RunOptions& options, TraceWriter& trace) {
    // stack limit: wired when the machine contract lands (options.max_stack)
    return run_as_asked(machine, options,
                        [&](int counter, const registermachine_isa::instruction& instruction) {
                            trace.begin(counter, registermachine_isa::disassemble(instruction));
                            trace.registers(registers_of(machine));
                            trace.stack(machine.vm_stack);
                            trace.end();
                        });
}

Fault fault_of(registermachine_isa::exception kind) {
    switch (kind) {
        case registermachine_isa::MEMORY_OUT_OF_BOUNDS: return Fault::MemoryOutOfBounds;
        case registermachine_isa::STACK_POP_FROM_EMPTY: return Fault::StackPopFromEmpty;
    }
    return Fault::MemoryOutOfBounds;
}

// Both machines add 1 to the counter after a faulting instruction; the report names the
// instruction itself.
template <class Machine>
RunResult result_of(const Machine& machine, bool stopped_by_limit, bool halted, int counter) {
    RunResult result;
    result.counter = counter;
    if (machine.exception_set) {
        result.end = RunEnd::Fault;
        result.fault = fault_of(machine.exception_type);
        result.fault_at = static_cast<std::int64_t>(counter) - 1;
    } else if (halted) {
        result.end = RunEnd::Halted;
    } else if (stopped_by_limit) {
        result.end = RunEnd::StepLimit;
    }
    return result;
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

bool RegistermachinePort::run(const RunOptions& options, TraceWriter& trace) {
    return run_traced(*machine_, options, trace);
}

RunResult RegistermachinePort::result(bool stopped_by_limit) const {
    return result_of(*machine_, stopped_by_limit, !machine_->not_halted,
                     machine_->instruction_counter);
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

bool InlinedRegistermachinePort::run(const RunOptions& options, TraceWriter& trace) {
    return run_traced(*machine_, options, trace);
}

RunResult InlinedRegistermachinePort::result(bool stopped_by_limit) const {
    return result_of(*machine_, stopped_by_limit, machine_->last_run_halted(),
                     machine_->last_run_counter());
}

MachineView InlinedRegistermachinePort::view() {
    // Its counter is local to the run, so the state has no counter line.
    return view_of(*machine_, registers_);
}

}  // namespace vmlab::cli
