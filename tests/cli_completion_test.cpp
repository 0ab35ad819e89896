// The bash completion of completion/vmlab.bash, run by bash as a shell runs it on a Tab:
// COMP_WORDS and COMP_CWORD set, the function called, COMPREPLY read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "vm/engines.h"

namespace vmlab {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
struct CompletionCase {
    std::vector<std::string> words;  // after the program; the last is the word being completed
    std::string reply;               // COMPREPLY, one word a line
};

std::string quoted(const std::string& word) {
    std::string text = "'";
    for (const char c : word)
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

std::string complete(const std::string& program, const std::vector<std::string>& words) {
    std::string script = "source " +
                         quoted(std::string(VMLAB_SOURCE_DIR) + "/completion/vmlab.bash") +
                         " && COMP_WORDS=(" + quoted(program);
    for (const std::string& word : words)
        script += " " + quoted(word);
    script += ") && COMP_CWORD=" + std::to_string(words.size()) +
              " && _vmlab && printf '%s\\n' \"${COMPREPLY[@]}\"";
    const test_support::ProcessResult result =
        test_support::run_process({"/bin/bash", "-c", script});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

TEST(Completion, OffersSubcommandsOptionsAndTheirValuesFromTheProgramsHelp) {
    const std::string engines = VMLAB_HAVE_JIT ? "jit\nfast\nreference\n" : "fast\nreference\n";
    const std::vector<CompletionCase> cases = {
        {{""}, "run\ntokens\nast\nbytecode\nir\nasm\nsm\nreg\nsi\nmem\nserve\nhelp\n"},
        {{"r"}, "run\nreg\n"},
        {{"--color", "never", "s"}, "sm\nsi\nserve\n"},
        {{"--color", ""}, "auto\nalways\nnever\n"},
        {{"run", "--eng"}, "--engine\n"},
        {{"run", "--engine", ""}, engines},
        {{"run", "--engine", "=", "f"}, "fast\n"},  // bash splits --engine=f at the '='
        {{"run", "--engine=r"}, "--engine=reference\n"},
        {{"bytecode", "--format", ""}, "text\njson\n"},
        {{"run", "--max-steps", ""}, "\n"},  // a number: nothing to offer
        {{"reg", "--i"}, "--inlined\n"},
        {{"reg", "--trace", "--en"}, "\n"},  // an option of another subcommand
        {{"serve", "--"}, "--help\n--host\n--port\n--color\n"},
        {{"help", "b"}, "bytecode\n"},
        {{"sm", "--trace", std::string(VMLAB_SOURCE_DIR) + "/examples/print_loo"},
         std::string(VMLAB_SOURCE_DIR) + "/examples/print_loop.out\n" + VMLAB_SOURCE_DIR +
             "/examples/print_loop.sm\n"},
    };
    for (const CompletionCase& c : cases) {
        std::string reply = complete(VMLAB_CLI_PATH, c.words);
        if (c.words.back().find("print_loo") != std::string::npos) {
            // compgen lists files in the order of the directory; sort the two.
            const auto split = reply.find('\n');
            if (split != std::string::npos && reply.substr(0, split) > reply.substr(split + 1))
                reply = reply.substr(split + 1) + reply.substr(0, split + 1);
        }
        std::string words;
        for (const std::string& word : c.words)
            words += " " + word;
        EXPECT_EQ(reply, c.reply) << "vmlab" << words;
    }
    // vmlab-serve is the serve subcommand.
    const std::string server = (fs::path(VMLAB_CLI_PATH).parent_path() / "vmlab-serve").string();
    EXPECT_EQ(complete(server, {"--p"}), "--port\n");
}
#endif

}  // namespace
}  // namespace vmlab
