// The command line when its output cannot be written: every subcommand notices, says so where
// it still can, and exits with status 2; a reader that went away stops it quietly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "vm/engines.h"

namespace vmlab {
namespace {

using test_support::OutputTarget;
using test_support::ProcessResult;
using test_support::run_process;

std::string example(const std::string& name) {
    return std::string(VMLAB_SOURCE_DIR) + "/examples/" + name;
}

ProcessResult vmlab(std::vector<std::string> arguments, OutputTarget out, OutputTarget err,
                    const std::string& input = {}) {
    return test_support::vmlab(std::move(arguments), input, out, err);
}

struct Target {
    OutputTarget target;
    const char* name;
    const char* reason;  // in the message; none for a closed pipe, which ends quietly
};

const Target targets[] = {
#ifndef _WIN32  // Windows has no full device
    {OutputTarget::full_device, "/dev/full", "No space left on device"},
#endif
    {OutputTarget::read_only, "file open for reading", "Bad file descriptor"},
    {OutputTarget::closed, "closed descriptor", "Bad file descriptor"},
    {OutputTarget::closed_pipe, "closed pipe", nullptr},
};

// Commands that write on standard output.
const std::vector<std::vector<std::string>> printing_commands = {
    {"run", example("print_countdown.vml")},
    {"run", "--engine=reference", example("print_countdown.vml")},
    {"tokens", example("print_countdown.vml")},
    {"ast", example("print_countdown.vml")},
    {"bytecode", example("print_countdown.vml")},
    {"bytecode", "--labels", example("print_countdown.vml")},
    {"sm", example("print_loop.sm")},
    {"reg", "--help"},
    {"--help"},
    {"--version"},
};

TEST(OutputFailure, StandardOutputThatCannotBeWrittenExits2WithTheReason) {
    for (const Target& target : targets) {
        for (const auto& arguments : printing_commands) {
            const ProcessResult result = vmlab(arguments, target.target, OutputTarget::captured);
            const std::string what = arguments[0] + " into a " + target.name;
            EXPECT_EQ(result.status, 2) << what;
            const std::string expected =
                target.reason == nullptr
                    ? ""
                    : std::string("vmlab: error: cannot write to standard output: ") +
                          target.reason + "\n";
            EXPECT_EQ(result.err, expected) << what;
        }
    }
}

// Commands that write on standard error: the trace and the state.
const std::vector<std::vector<std::string>> reporting_commands = {
    {"run", "--trace", example("print_countdown.vml")},
    {"sm", "--state", example("print_loop.sm")},
    {"reg", "--state", example("countdown.reg")},
    {"reg", "--inlined", "--trace", example("countdown.reg")},
    {"si", "--state", example("countdown.si")},
    {"mem", "--trace", example("countdown.mem")},
    {"run", example("does-not-exist.vml")},
};

TEST(OutputFailure, StandardErrorThatCannotBeWrittenExits2) {
    for (const Target& target : targets) {
        for (const auto& arguments : reporting_commands) {
            const ProcessResult result = vmlab(arguments, OutputTarget::captured, target.target);
            EXPECT_EQ(result.status, 2)
                << arguments[0] << " " << arguments[1] << " with " << target.name;
        }
    }
}

TEST(OutputFailure, EndlessPrintingLoopStopsAtAClosedPipe) {
    const std::string loop = "var x x = 1 while true printint x";
    for (const char* engine : {"--engine=fast", "--engine=reference"}) {
        const ProcessResult result =
            vmlab({"run", engine, "-"}, OutputTarget::closed_pipe, OutputTarget::captured, loop);
        EXPECT_EQ(result.status, 2) << engine;
        EXPECT_EQ(result.err, "") << engine;
    }
}

#ifndef _WIN32
// `vmlab ... | head -n 1` from a shell, where SIGPIPE keeps its default action: the write that
// finds the reader gone ends the run with status 2 and no word, on every engine and for a
// listing too, rather than the signal ending the process (status 141).
TEST(OutputFailure, AReaderThatLeavesEndsTheRunWithStatus2UnderADefaultSigpipe) {
    const std::string loop = "var x x = 1 while true printint x";
    std::vector<std::vector<std::string>> commands;
    for (const char* engine : {"--engine=reference", "--engine=fast", "--engine=jit"}) {
        if (std::string(engine) != "--engine=jit" || VMLAB_HAVE_JIT)
            commands.push_back({"run", "--each-line", engine, "-"});
    }
    commands.push_back({"sm", "--each-line", "-"});
    for (const auto& arguments : commands) {
        std::vector<std::string> argv = {VMLAB_CLI_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const std::string input = arguments[0] == "sm" ? "push 1\ncopy\nprintint\njump 1\n" : loop;
        const ProcessResult result = test_support::run_into_head(argv, input);
        const std::string what = arguments[0] + " " + arguments[2];
        EXPECT_EQ(result.out.empty() ? '?' : result.out.back(), '\n') << what;
        EXPECT_EQ(result.status, 2) << what;
        EXPECT_EQ(result.err, "") << what;
    }
}
#endif

}  // namespace
}  // namespace vmlab
