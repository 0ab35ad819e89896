// reg: assembles a register-machine program strictly and runs it on the register machine, or
// with --inlined on the inlined one.
#include <memory>

#include "cli/commands.h"
#include "cli/machine_command.h"
#include "cli/ports/registermachine_port.h"
#include "formats/registermachine_assembly.h"

namespace vmlab::cli {

namespace {

struct RegistermachineOptions {
    InputFile file;
    RunOptions run;
    bool inlined = false;
};

// The same function serves both ports, so --inlined changes which machine runs the program and not
// how its text is assembled.
std::optional<Assembled<std::vector<registermachine_isa::instruction>>> assemble(
    Console& console, const SourceFile& source) {
    return program_or_report(console, source, RegistermachinePort::Kind::assemble(source.text()));
}

int reg_command(Console& console, const RegistermachineOptions& options) {
    // The two ports are separate types, so a choice made at run time needs a branch for each, with
    // its own port object that lives on the stack until the run has ended.
    if (options.inlined) {
        InlinedRegistermachinePort port;
        return run_machine_command(console, options.file, options.run, port, assemble);
    }
    RegistermachinePort port;
    return run_machine_command(console, options.file, options.run, port, assemble);
}

}  // namespace

void add_registermachine_command(CLI::App& app, Action& action) {
    // CLI11 writes the parsed values into these fields only after this function has returned. A
    // local object would be gone by then, so the options live on the heap and when_chosen gets the
    // shared pointer.
    auto options = std::make_shared<RegistermachineOptions>();
    CLI::App* reg =
        app.add_subcommand("reg", "Run a register-machine program (one command a line)");
    add_run_options(*reg, options->run);
    reg->add_flag("--inlined", options->inlined,
                  "Run it on the register machine with the inlined inner loop");
    add_file_operand(*reg, options->file);
    when_chosen(*reg, action, options, reg_command);
}

}  // namespace vmlab::cli
