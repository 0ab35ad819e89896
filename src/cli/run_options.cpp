/*
 * Declares the options shared by the subcommands and binds each to a field of the caller's
 * structs. The validators work on the raw text and answer with an empty string to accept it or
 * with a message to refuse it. The rule that FILE and -e depend on each other needs both values,
 * so it runs after the command's parse is complete. The bound structs must outlive the parse,
 * because the parser holds references to them.
 */
#include "cli/run_options.h"

#include <charconv>
#include <limits>
#include <string_view>

#include "cli/diagnostics.h"
#include "util/suggest.h"
#include "vm/common/memory_block.h"

namespace vmlab::cli {

namespace {

// Accepts only plain decimal digits whose value fits in T: the library's own conversion lets
// "-1" wrap around and clamps values that are too large.
template <class T>
CLI::Validator count_of() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            T value{};
            const char* last = text.data() + text.size();
            const bool digits_only =
                !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            const auto [end, error] = std::from_chars(text.data(), last, value);
            // All three tests are needed. For a 32-bit T, 4294967295 passes, while 4294967296
            // consists only of digits and is read to its end, so only the error code refuses it.
            // An empty text fails digits_only.
            if (digits_only && error == std::errc() && end == last)
                return {};
            return "expected a count from 0 to " + std::to_string(std::numeric_limits<T>::max()) +
                   " but found '" + text + "'";
        },
        "");  // the value name says it already: "--max-steps N", not "--max-steps N:N"
}

// A memory size: plain digits, from 1 to the full memory.
CLI::Validator memory_size_check() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::uint32_t value = 0;
            const char* last = text.data() + text.size();
            const bool digits_only =
                !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            const auto [end, error] = std::from_chars(text.data(), last, value);
            // Zero parses without an error, so the lower bound needs its own test. Leading zeros
            // are accepted: "007" gives 7.
            if (digits_only && error == std::errc() && end == last && value >= 1 &&
                value <= static_cast<std::uint32_t>(machine_memory_cells))
                return {};
            return "expected a number of cells from 1 to " + std::to_string(machine_memory_cells) +
                   " but found '" + text + "'";
        },
        "");
}

// An option that takes a count N of type Count (its variable may hold it as an optional).
template <class Count, class Variable>
void add_count_option(CLI::App& command, const std::string& name, Variable& value,
                      const std::string& description) {
    // The check sees the text before it is converted into the variable. An optional variable stays
    // unset when the option is not given, which is how RunOptions tells "no step limit" from a
    // limit of 0.
    command.add_option(name, value, description)->check(count_of<Count>())->type_name("N");
}

// FILE is checked here rather than marked required, so that the help shows "FILE" and not
// "FILE TEXT REQUIRED", and so that -e can stand in its place.
void require_input(CLI::App& command, const InputFile& file, bool program_allowed) {
    // Captures the file by reference, because its fields are still empty when the command is
    // declared and are read only after parsing.
    command.parse_complete_callback([&file, program_allowed] {
        // An empty path counts as no FILE, but -e counts by its presence, whatever its text.
        // Commands without -e never set the program, so for them only this first test can fail.
        if (file.path.empty() && !file.program)
            throw CLI::RequiredError(program_allowed ? "FILE (or -e PROGRAM)" : "FILE");
        if (!file.path.empty() && file.program)
            throw CLI::ValidationError("-e", "a program comes from -e or from FILE, not both");
    });
}

void add_file(CLI::App& command, InputFile& file) {
    add_count_option<std::uint64_t>(command, "--max-input", file.max_input,
                                    "Refuse an input larger than N bytes (exit status 1; default " +
                                        std::to_string(default_max_input) + ")");
    // The name has no dashes, which makes this a positional operand.
    command.add_option("FILE", file.path, "Input file, or - for standard input")->type_name("");
}

}  // namespace

CLI::Validator one_of(std::vector<std::string> names) {
    // The names are captured by copy because the validator outlives this call.
    return CLI::Validator(
        [names](std::string& text) -> std::string {
            for (const std::string& name : names) {
                if (text == name)
                    return {};
            }
            std::string listed;
            // Puts " or " before the last name and commas between the others: three names give
            // "auto, always or never", two give "translator or pipeline", and a single name stands
            // alone.
            for (std::size_t i = 0; i < names.size(); ++i)
                listed += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
            // These views point into the captured names, so they are used only within this call.
            const std::vector<std::string_view> known(names.begin(), names.end());
            const auto nearest = nearest_word(text, known);
            return "expected " + listed + " but found '" + printable_name(text) + "'" +
                   (nearest ? "; did you mean '" + std::string(*nearest) + "'?" : "");
        },
        "");
}

void add_run_options(CLI::App& command, RunOptions& options, bool has_stack) {
    add_count_option<std::uint64_t>(command, "--max-steps", options.max_steps,
                                    "Stop after N executed instructions (exit status 4)");
    // Without a stack the option is not declared at all, so giving it is a usage error and
    // max_stack keeps its default.
    if (has_stack) {
        add_count_option<std::uint64_t>(
            command, "--max-stack", options.max_stack,
            "Stop when the stack holds more than N values (exit status 4; default " +
                std::to_string(default_max_stack) + ")");
    }
    command.add_flag("--trace", options.trace,
                     "Write one line per executed instruction on standard error");
    command.add_flag("--state", options.state,
                     "Write the machine state on standard error after the run");
    // The check accepts any 32-bit count, even one above the memory's size; finish_run compares it
    // with the machine's real capacity and warns.
    add_count_option<std::uint32_t>(command, "--memory", options.memory_cells,
                                    "Memory cells shown by --state (default 16, at most " +
                                        std::to_string(machine_memory_cells) + ")");
    // Unlike --memory, which only affects what is shown, this sets the size the machine is built
    // with, so zero and sizes above the full memory are refused during parsing.
    command
        .add_option("--memory-size", options.memory_size,
                    "Give the machine N memory cells, from 1 to " +
                        std::to_string(machine_memory_cells) +
                        " (the default); an address past them faults")
        ->check(memory_size_check())
        ->type_name("N");
    add_format_option(command, options.format, "the trace and the state");
}

void add_file_operand(CLI::App& command, InputFile& file) {
    add_file(command, file);
    require_input(command, file, false);
}

void add_program_operand(CLI::App& command, InputFile& file) {
    command
        .add_option("-e,--execute", file.program,
                    "Take the program from PROGRAM instead of a file (\"<command line>\" in "
                    "messages)")
        ->type_name("PROGRAM");
    add_file(command, file);
    // The true makes the missing-operand message mention -e as well, which this command accepts.
    require_input(command, file, true);
}

void add_each_line_option(CLI::App& command, bool& each_line) {
    command.add_flag("--each-line", each_line,
                     "Write each printed value on a line of its own (printint itself writes no "
                     "separator)");
}

}  // namespace vmlab::cli
