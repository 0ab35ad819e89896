// reg: assembles a register-machine program strictly and runs it on the register machine, or
// with --inlined on the inlined one.
#include <array>
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/exit_status.h"
#include "cli/run_options.h"
#include "cli/trace.h"
#include "vm/inlined-inner-loop/inlined-registermachine.h"
#include "vm/registermachine/registermachine.h"

namespace vmlab::cli {

namespace {

struct RegistermachineOptions {
    std::string file;
    RunOptions run;
    bool inlined = false;
};

std::string_view fault_name(registermachine_isa::exception kind) {
    switch (kind) {
        case registermachine_isa::MEMORY_OUT_OF_BOUNDS: return "MEMORY_OUT_OF_BOUNDS";
        case registermachine_isa::STACK_POP_FROM_EMPTY: return "STACK_POP_FROM_EMPTY";
    }
    return "UNKNOWN";
}

template <class Machine>
std::array<int, 5> registers_of(const Machine& machine) {
    return {machine.reg_a, machine.reg_b, machine.reg_c, machine.reg_d, machine.reg_e};
}

// Runs the machine, tracing each step when asked; true when the step limit stopped it.
template <class Machine>
bool run_machine(Machine& machine, const RunOptions& options) {
    TraceWriter trace(std::cerr);
    return run_as_asked(machine, options,
                        [&](int counter, const registermachine_isa::instruction& i) {
                            trace.begin(counter, registermachine_isa::disassemble(i));
                            trace.registers(registers_of(machine));
                            trace.stack(machine.vm_stack);
                            trace.end();
                        });
}

// Both machines add 1 to the counter after a faulting instruction; the report names the
// instruction itself.
template <class Machine>
RunResult result_of(const Machine& machine, bool stopped_by_limit, bool halted, int counter) {
    RunResult result;
    result.counter = counter;
    if (machine.exception_set) {
        result.end = RunEnd::Fault;
        result.fault = fault_name(machine.exception_type);
        result.fault_at = static_cast<std::int64_t>(counter) - 1;
    } else if (halted) {
        result.end = RunEnd::Halted;
    } else if (stopped_by_limit) {
        result.end = RunEnd::StepLimit;
    }
    return result;
}

template <class Machine>
MachineView view_of(const Machine& machine, const std::array<int, 5>& registers) {
    MachineView view;
    view.registers = registers;
    view.stack = &machine.vm_stack;
    view.memory_at = [&machine](std::size_t address) { return machine.memory[address]; };
    view.memory_capacity = Machine::memory_size;
    return view;
}

int run_plain(const SourceFile& source, std::vector<registermachine_isa::instruction> program,
              const RunOptions& options) {
    auto machine = std::make_unique<registermachine>();
    machine->instructions = std::move(program);
    const bool stopped_by_limit = run_machine(*machine, options);
    const RunResult result =
        result_of(*machine, stopped_by_limit, !machine->not_halted, machine->instruction_counter);
    const std::array<int, 5> registers = registers_of(*machine);
    MachineView view = view_of(*machine, registers);
    view.counter = result.counter;
    return finish_run(source, result, view, options);
}

int run_inlined(const SourceFile& source, std::vector<registermachine_isa::instruction> program,
                const RunOptions& options) {
    if (program.size() > inlined_registermachine::window_size) {
        std::cerr << source.name() << ": warning: the inlined machine runs only the first "
                  << inlined_registermachine::window_size << " of the " << program.size()
                  << " instructions\n";
    }
    auto machine = std::make_unique<inlined_registermachine>();
    machine->instructions = std::move(program);
    const bool stopped_by_limit = run_machine(*machine, options);
    RunResult result = result_of(*machine, stopped_by_limit, machine->last_run_halted(),
                                 machine->last_run_counter());
    // Its counter is local to the run, so the state has no counter line.
    const std::array<int, 5> registers = registers_of(*machine);
    return finish_run(source, result, view_of(*machine, registers), options);
}

int reg_command(const RegistermachineOptions& options) {
    std::optional<SourceFile> source = read_source(options.file);
    if (!source)
        return exit_usage;
    RegistermachineAssembly assembly = assemble_registermachine(source->text());
    if (assembly.error) {
        report_error(std::cerr, *source, *assembly.error);
        return exit_rejected;
    }
    if (options.inlined)
        return run_inlined(*source, std::move(assembly.program), options.run);
    return run_plain(*source, std::move(assembly.program), options.run);
}

}  // namespace

void add_registermachine_command(CLI::App& app, Action& action) {
    auto options = std::make_shared<RegistermachineOptions>();
    CLI::App* reg =
        app.add_subcommand("reg", "Run a register-machine program (one command a line)");
    add_run_options(*reg, options->run);
    reg->add_flag("--inlined", options->inlined,
                  "Run it on the register machine with the inlined inner loop");
    add_file_operand(*reg, options->file);
    reg->callback([&action, options] { action = [options] { return reg_command(*options); }; });
}

}  // namespace vmlab::cli
