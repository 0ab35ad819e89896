// si: assembles a byte-sized-machine program strictly and runs it, with the constant table
// filled from --const.
#include <memory>

#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/machine_command.h"
#include "cli/ports/bytesized_port.h"
#include "formats/bytesized_assembly.h"

namespace vmlab::cli {

namespace {

// The --const texts stay as typed here; si_command reads them, so a malformed one is reported when
// the command runs.
struct BytesizedOptions {
    InputFile file;
    RunOptions run;
    std::vector<std::string> constants;
};

int si_command(Console& console, const BytesizedOptions& options) {
    // Settings are read before the port is built and before the file is handed on, so the first
    // unreadable one ends the command with exit_usage. Several settings reach the port in
    // command-line order.
    std::vector<formats::ConstantSetting> constants;
    for (const std::string& text : options.constants) {
        formats::ConstantReading reading = formats::read_constant_setting(text);
        if (!reading.setting) {
            console.err << command_line_error(console.err, printable_name(reading.problem));
            return exit_usage;
        }
        constants.push_back(*reading.setting);
    }
    BytesizedPort port(std::move(constants));
    return run_machine_command(
        console, options.file, options.run, port, [](Console& io, const SourceFile& source) {
            return program_or_report(io, source, BytesizedPort::Kind::assemble(source.text()));
        });
}

}  // namespace

void add_bytesized_command(CLI::App& app, Action& action) {
    // The parser writes into these options by reference, after this function has returned; the
    // callback's shared pointer keeps them alive until the action runs.
    auto options = std::make_shared<BytesizedOptions>();
    CLI::App* si =
        app.add_subcommand("si", "Run a byte-sized-machine program (commands separated by ';')");
    add_run_options(*si, options->run, false);
    // Each --const takes exactly one value, so in "si --const 1=2 prog" the word prog is left for
    // the file operand.
    si->add_option("--const", options->constants, "Set entry I of the constant table to V")
        ->type_name("I=V")
        ->allow_extra_args(false);
    add_file_operand(*si, options->file);
    when_chosen(*si, action, options, si_command);
}

}  // namespace vmlab::cli
