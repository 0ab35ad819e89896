#include "cli/ports/registermachine_port.h"

#include "cli/diagnostics.h"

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

// Where each machine keeps the end and the counter of its last run.
std::optional<run_end> end_of_state(const registermachine& machine) {
    return machine.end();
}
std::optional<run_end> end_of_state(const inlined_registermachine& machine) {
    return machine.last_run_end();
}
int counter_of(const registermachine& machine) {
    return machine.instruction_counter;
}
int counter_of(const inlined_registermachine& machine) {
    return machine.last_run_counter();
}

}  // namespace

template <class Machine>
void RegisterPort<Machine>::load(Console& console, const SourceFile& source, Program program) {
    if constexpr (inlined) {
        if (program.size() > Machine::window_size) {
            console.err << unplaced_message(console.err, source.name(), "warning",
                                            "the inlined machine runs only the first " +
                                                std::to_string(Machine::window_size) + " of the " +
                                                std::to_string(program.size()) + " instructions");
        }
    }
    machine_ = std::make_unique<Machine>();
    machine_->instructions = std::move(program);
}

template <class Machine>
run_end RegisterPort<Machine>::run(const RunOptions& options, TraceWriter& trace) {
    return path_.settle(run_traced(*machine_, options, trace),
                        [&] { return end_of_state(*machine_).value_or(run_end::ran_out); });
}

template <class Machine>
RunResult RegisterPort<Machine>::result(run_end end) const {
    // Both machines add 1 to the counter after a faulting instruction; the report names the
    // instruction itself.
    const int counter = counter_of(*machine_);
    return {end, machine_->exception_type, counter, std::int64_t{counter} - 1};
}

template <class Machine>
MachineView RegisterPort<Machine>::view() {
    registers_ = registers_of(*machine_);
    MachineView view;
    view.registers = registers_;
    view.stack = &machine_->vm_stack;
    const Machine* machine = machine_.get();
    view.memory_at = [machine](std::size_t address) { return machine->memory[address]; };
    view.memory_capacity = Machine::memory_size;
    // The inlined machine's counter is local to the run, so its state has no counter line.
    if constexpr (!inlined)
        view.counter = machine_->instruction_counter;
    return view;
}

template class RegisterPort<registermachine>;
template class RegisterPort<inlined_registermachine>;

}  // namespace vmlab::cli
