// mem: loads a memory image at address 0 and runs the memory machine from address 0.
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/exit_status.h"
#include "cli/run_options.h"
#include "cli/trace.h"
#include "vm/memorymachine/memory_image.h"
#include "vm/memorymachine/memorymachine.h"

namespace vmlab::cli {

namespace {

struct MemorymachineOptions {
    std::string file;
    RunOptions run;
};

bool run_machine(memorymachine& machine, const RunOptions& options) {
    TraceWriter trace(std::cerr);
    return run_as_asked(machine, options, [&](int counter, const memorymachine::step_record& done) {
        trace.begin(counter, done.instruction);
        // The machine has neither stack nor registers: the trace shows the cell an
        // arithmetic instruction wrote.
        if (done.written) {
            trace.value("M[" + std::to_string(*done.written) + "]",
                        machine.memory_at(*done.written));
        }
        trace.end();
    });
}

int mem_command(const MemorymachineOptions& options) {
    std::optional<SourceFile> source = read_source(options.file);
    if (!source)
        return exit_usage;
    MemoryImage image = read_memory_image(source->text());
    if (image.error) {
        report_error(std::cerr, *source, *image.error);
        return exit_rejected;
    }

    auto machine = std::make_unique<memorymachine>();
    for (std::size_t address = 0; address < image.cells.size(); ++address) {
        machine->memory[address] = image.cells[address];
    }
    const bool stopped_by_limit = run_machine(*machine, options.run);

    const RunResult result = run_result(*machine, stopped_by_limit);
    MachineView view;
    view.counter = result.counter;
    view.memory_at = [&machine](std::size_t address) {
        return machine->memory_at(static_cast<int>(address));
    };
    view.memory_capacity = memorymachine::memory_capacity();
    return finish_run(*source, result, view, options.run);
}

}  // namespace

void add_memorymachine_command(CLI::App& app, Action& action) {
    auto options = std::make_shared<MemorymachineOptions>();
    CLI::App* mem = app.add_subcommand(
        "mem", "Load a memory image (integers, '#' comments) at address 0 and run it from there");
    add_run_options(*mem, options->run);
    add_file_operand(*mem, options->file);
    mem->callback([&action, options] { action = [options] { return mem_command(*options); }; });
}

}  // namespace vmlab::cli
