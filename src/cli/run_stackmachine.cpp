#include "cli/run_stackmachine.h"

#include <iostream>
#include <memory>

#include "cli/trace.h"
#include "listing/stackmachine_listing.h"
#include "vm/fast/fast_stackmachine.h"
#include "vm/stackmachine/stackmachine.h"

namespace vmlab::cli {

namespace {

std::string_view fault_name(stackmachine::exception kind) {
    switch (kind) {
        case stackmachine::MEMORY_OUT_OF_BOUNDS: return "MEMORY_OUT_OF_BOUNDS";
        case stackmachine::STACK_POP_FROM_EMPTY: return "STACK_POP_FROM_EMPTY";
    }
    return "UNKNOWN";
}

RunResult result_of(const stackmachine& machine, bool stopped_by_limit) {
    RunResult result;
    result.counter = machine.instruction_counter;
    if (machine.exception_set) {
        // A faulting instruction leaves the counter alone, and the run loop still adds 1.
        result.end = RunEnd::Fault;
        result.fault = fault_name(machine.exception_type);
        result.fault_at = static_cast<std::int64_t>(machine.instruction_counter) - 1;
    } else if (!machine.not_halted) {
        result.end = RunEnd::Halted;
    } else if (stopped_by_limit) {
        result.end = RunEnd::StepLimit;
    }
    return result;
}

}  // namespace

void add_engine_option(CLI::App& command, Engine& engine) {
    command
        .add_option_function<std::string>(
            "--engine",
            [&engine](const std::string& name) {
                engine = name == "reference" ? Engine::reference : Engine::fast;
            },
            "The engine that runs the bytecode: fast (default) or reference")
        ->check(CLI::IsMember({"fast", "reference"}))
        ->type_name("NAME");
}

int run_stackmachine(const SourceFile& source, std::vector<StackmachineInstruction> program,
                     const RunOptions& options, Engine engine) {
    std::unique_ptr<stackmachine> machine;
    if (engine == Engine::fast) {
        machine = std::make_unique<fast_stackmachine>(&std::cout);
    } else {
        machine = std::make_unique<stackmachine>(&std::cout);
    }
    machine->set_program_text(std::move(program));
    TraceWriter trace(std::cerr);
    const bool stopped_by_limit = run_as_asked(
        *machine, options, [&](int counter, const StackmachineInstruction& instruction) {
            trace.begin(counter, format_instruction(instruction));
            trace.stack(machine->vm_stack);
            trace.end();
        });
    trace.flush();
    const RunResult result = result_of(*machine, stopped_by_limit);
    MachineView view;
    view.counter = result.counter;
    view.stack = &machine->vm_stack;
    view.memory_at = [&machine](std::size_t address) { return machine->memory[address]; };
    view.memory_capacity = stackmachine::memory_size;
    return finish_run(source, result, view, options);
}

}  // namespace vmlab::cli
