// mem: loads a memory image at address 0 and runs the memory machine from address 0.
#include <memory>

#include "cli/commands.h"
#include "cli/machine_command.h"
#include "cli/ports/memorymachine_port.h"
#include "cli/run_policy.h"
#include "formats/memory_image.h"

namespace vmlab::cli {

namespace {

struct MemorymachineOptions {
    InputFile file;
    RunOptions run;
};

int mem_command(Console& console, const MemorymachineOptions& options) {
    // The port lives on this frame, so it outlasts the whole run that uses it.
    MemorymachinePort port;
    return run_machine_command(
        console, options.file, options.run, port,
        [&options](Console& io,
                   const SourceFile& source) -> std::optional<Assembled<std::vector<int>>> {
            MemoryImage image = MemorymachinePort::Kind::assemble(source.text());
            // The length is tested only on an image that assembled, so an earlier error is never
            // overwritten. The limit comes from the same run options that are handed to
            // run_machine_command.
            if (!image.error)
                image.error =
                    MemorymachinePort::Kind::too_long(image, setup_of(options.run).memory_cells);
            if (image.error) {
                // Errors are written here, before the empty result is returned, so no cells leave
                // this function from a rejected image.
                report_errors(io, source, image);
                return std::nullopt;
            }
            // An instruction's place is that of the word of its first cell.
            return Assembled<std::vector<int>>{std::move(image.cells),
                                               {std::move(image.positions), std::nullopt}};
        });
}

}  // namespace

void add_memorymachine_command(CLI::App& app, Action& action) {
    auto options = std::make_shared<MemorymachineOptions>();
    CLI::App* mem = app.add_subcommand(
        "mem", "Load a memory image (integers, '#' comments) at address 0 and run it from there");
    add_run_options(*mem, options->run, false);
    add_file_operand(*mem, options->file);
    // The options are shared with the stored action, because parsing fills them only after this
    // function has returned.
    when_chosen(*mem, action, options, mem_command);
}

}  // namespace vmlab::cli
