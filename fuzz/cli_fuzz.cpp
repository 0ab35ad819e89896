// The command line's entry point in process: the first byte picks a subcommand and the second
// its options; the rest is the input read for "-".
//
// Invariants: the exit status is one of the documented ones (0 to 4); a rejected input (status
// 1) writes nothing on standard output; no message carries a raw control byte (C0 other than
// line feed and tab, DEL, or a UTF-8 encoded C1 control).
#include <array>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cli/console.h"
#include "support.h"

namespace vmlab::fuzz {
namespace {

constexpr std::array<const char*, 9> commands = {"run", "tokens", "ast", "bytecode", "sm",
                                                 "reg", "si",     "mem", "run"};

// Each bit of the second byte adds one of these where the subcommand has it.
struct Flag {
    const char* argument;
    bool (*applies)(const std::string& command);
};

bool runs_a_machine(const std::string& c) {
    return c == "run" || c == "sm" || c == "reg" || c == "si" || c == "mem";
}
bool runs_bytecode(const std::string& c) {
    return c == "run" || c == "sm";
}

const std::array<Flag, 8> flags = {{
    {"--trace", runs_a_machine},
    {"--state", runs_a_machine},
    {"--engine=reference", runs_bytecode},
    {"--resolve-labels", [](const std::string& c) { return c == "sm"; }},
    {"--verify", [](const std::string& c) { return c == "sm"; }},
    {"--inlined", [](const std::string& c) { return c == "reg"; }},
    {"--labels", [](const std::string& c) { return c == "bytecode"; }},
    {"--const=0=3", [](const std::string& c) { return c == "si"; }},
}};

bool has_raw_control(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f)
            return true;
        if (byte == 0xC2 && i + 1 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

}  // namespace
}  // namespace vmlab::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vmlab::fuzz;
    if (size < 2)
        return 0;
    const std::string command = commands[data[0] % commands.size()];
    std::vector<std::string> arguments = {"vmlab", command};
    for (std::size_t bit = 0; bit < flags.size(); ++bit) {
        if ((data[1] >> bit & 1) != 0 && flags[bit].applies(command))
            arguments.push_back(flags[bit].argument);
    }
    if (runs_a_machine(command)) {
        arguments.push_back("--max-steps=" + std::to_string(step_limit));
        arguments.push_back("--max-stack=4096");
    }
    arguments.push_back("-");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());

    std::ostringstream out;
    std::ostringstream err;
    vmlab::cli::Console console{out, err, as_text(data + 2, size - 2)};
    const int status =
        vmlab::cli::run_command_line(static_cast<int>(argv.size()), argv.data(), console);

    if (status < 0 || status > 4)
        violation("undocumented exit status", std::to_string(status));
    if (status == 1 && !out.str().empty())
        violation("output written for a rejected input", command);
    if (has_raw_control(err.str()))
        violation("raw control byte in a message", err.str());
    return 0;
}
