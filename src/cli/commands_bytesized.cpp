// si: assembles a byte-sized-machine program strictly and runs it, with the constant table
// filled from --const.
#include <charconv>
#include <memory>

#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/machine_command.h"
#include "cli/ports/bytesized_port.h"

namespace vmlab::cli {

namespace {

constexpr int constant_table_size = BytesizedPort::constant_table_size;

struct BytesizedOptions {
    InputFile file;
    RunOptions run;
    std::vector<std::string> constants;
};

// The whole of text as an int, or nothing.
std::optional<int> parse_int(std::string_view text) {
    int value = 0;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, value);
    if (text.empty() || error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

// "I=V" with I from 0 to 9 and V an int, or a message saying what is wrong.
std::optional<ConstantSetting> parse_constant(const std::string& text, std::string& problem) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
        problem = "--const expects INDEX=VALUE but found '" + text + "'";
        return std::nullopt;
    }
    const std::optional<int> index = parse_int(std::string_view(text).substr(0, equals));
    const std::optional<int> value = parse_int(std::string_view(text).substr(equals + 1));
    if (!index || *index < 0 || *index >= constant_table_size) {
        problem = "--const: the index in '" + text + "' must be a number from 0 to " +
                  std::to_string(constant_table_size - 1);
        return std::nullopt;
    }
    if (!value) {
        problem =
            "--const: the value in '" + text + "' must be a number from -2147483648 to 2147483647";
        return std::nullopt;
    }
    return ConstantSetting{*index, *value};
}

int si_command(Console& console, const BytesizedOptions& options) {
    std::vector<ConstantSetting> constants;
    for (const std::string& text : options.constants) {
        std::string problem;
        const std::optional<ConstantSetting> setting = parse_constant(text, problem);
        if (!setting) {
            console.err << command_line_error(console.err, printable_name(problem));
            return exit_usage;
        }
        constants.push_back(*setting);
    }
    BytesizedPort port(std::move(constants));
    return run_machine_command(console, options.file, options.run, port,
                               [](Console& io, const SourceFile& source) {
                                   return program_or_report(io, source, assemble_si(source.text()));
                               });
}

}  // namespace

void add_bytesized_command(CLI::App& app, Action& action) {
    auto options = std::make_shared<BytesizedOptions>();
    CLI::App* si =
        app.add_subcommand("si", "Run a byte-sized-machine program (commands separated by ';')");
    add_run_options(*si, options->run, false);
    si->add_option("--const", options->constants, "Set entry I of the constant table to V")
        ->type_name("I=V")
        ->allow_extra_args(false);
    add_file_operand(*si, options->file);
    when_chosen(*si, action, options, si_command);
}

}  // namespace vmlab::cli
