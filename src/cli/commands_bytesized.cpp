// si: assembles a byte-sized-machine program strictly and runs it, with the constant table
// filled from --const.
#include <charconv>
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/exit_status.h"
#include "cli/run_options.h"
#include "cli/trace.h"
#include "vm/bytesized-instructions/small-instructions-stackmachine.h"

namespace vmlab::cli {

namespace {

constexpr int constant_table_size = 10;

struct BytesizedOptions {
    std::string file;
    RunOptions run;
    std::vector<std::string> constants;
};

struct ConstantSetting {
    int index;
    int value;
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

bool run_machine(si_stackmachine& machine, const RunOptions& options) {
    TraceWriter trace(std::cerr);
    return run_as_asked(machine, options,
                        [&](int counter, si_stackmachine::instruction instruction) {
                            trace.begin(counter, disassemble_si(instruction));
                            trace.registers(machine.registers());
                            trace.value("test_result", machine.tested_value());
                            trace.end();
                        });
}

int si_command(const BytesizedOptions& options) {
    std::vector<ConstantSetting> constants;
    for (const std::string& text : options.constants) {
        std::string problem;
        const std::optional<ConstantSetting> setting = parse_constant(text, problem);
        if (!setting) {
            std::cerr << "vmlab: error: " << problem << '\n';
            return exit_usage;
        }
        constants.push_back(*setting);
    }
    std::optional<SourceFile> source = read_source(options.file);
    if (!source)
        return exit_usage;
    SiAssembly assembly = assemble_si(source->text());
    if (assembly.error) {
        report_error(std::cerr, *source, *assembly.error);
        return exit_rejected;
    }

    auto machine = std::make_unique<si_stackmachine>();
    for (const ConstantSetting& setting : constants) {
        machine->set_constant(setting.index, setting.value);
    }
    machine->append_instructions(assembly.program);
    const bool stopped_by_limit = run_machine(*machine, options.run);

    const RunResult result = run_result(*machine, stopped_by_limit);
    const std::array<int, 4> registers = machine->registers();
    MachineView view;
    view.counter = result.counter;
    view.registers = registers;
    view.test_result = machine->tested_value();
    view.memory_at = [&machine](std::size_t address) {
        return machine->memory_at(static_cast<int>(address));
    };
    view.memory_capacity = si_stackmachine::memory_capacity();
    return finish_run(*source, result, view, options.run);
}

}  // namespace

void add_bytesized_command(CLI::App& app, Action& action) {
    auto options = std::make_shared<BytesizedOptions>();
    CLI::App* si =
        app.add_subcommand("si", "Run a byte-sized-machine program (commands separated by ';')");
    add_run_options(*si, options->run);
    si->add_option("--const", options->constants, "Set entry I of the constant table to V")
        ->type_name("I=V")
        ->allow_extra_args(false);
    add_file_operand(*si, options->file);
    si->callback([&action, options] { action = [options] { return si_command(*options); }; });
}

}  // namespace vmlab::cli
