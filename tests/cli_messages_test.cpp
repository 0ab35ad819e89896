// The command line's messages as a user meets them: what was wrong and what was probably meant,
// colour on request or on a terminal, and the order of output and messages on a terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/terminal.h"

namespace vmlab {
namespace {

using test_support::read_file;
using test_support::vmlab;

namespace fs = std::filesystem;
using test_support::ProcessResult;
using test_support::run_in_terminal;
using test_support::run_process;

bool has_escape(const std::string& text) {
    return text.find('\x1b') != std::string::npos;
}

struct UsageCase {
    std::vector<std::string> arguments;
    std::string message;  // the first line of standard error
};

TEST(UsageMessages, SayWhatWasWrongAndSuggestTheNearestWord) {
    const std::vector<UsageCase> cases = {
        {{"rnu"}, "vmlab: error: unknown subcommand 'rnu'; did you mean 'run'?"},
        {{"RUN", "x"}, "vmlab: error: unknown subcommand 'RUN'; did you mean 'run'?"},
        {{"compile", "x"}, "vmlab: error: unknown subcommand 'compile'"},
        {{"run", "--trce", "x"},
         "vmlab: error: unknown option '--trce' for 'run'; did you mean '--trace'?"},
        {{"run", "--max-step=5", "x"},
         "vmlab: error: unknown option '--max-step' for 'run'; did you mean '--max-steps'?"},
        {{"run", "--inlined", "x"},
         "vmlab: error: option '--inlined' belongs to 'reg', not to 'run'"},
        {{"run", "--engine=", "prog.vml"},
         "vmlab: error: option '--engine' needs a value after '='"},
        {{"run", "--max-steps"}, "vmlab: error: option '--max-steps' needs a value"},
        {{"run"}, "vmlab: error: FILE (or -e PROGRAM) is required"},
        {{"reg"}, "vmlab: error: FILE is required"},
        {{"run", "-e", "printint 1", "prog.vml"},
         "vmlab: error: -e: a program comes from -e or from FILE, not both"},
        {{"help", "rnu"},
         "vmlab: error: no help for 'rnu': it is not a subcommand; did you mean 'run'?"},
    };
    for (const UsageCase& c : cases) {
        const ProcessResult result = vmlab(c.arguments);
        EXPECT_EQ(result.status, 2) << c.message;
        EXPECT_EQ(result.out, "") << c.message;
        EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.message);
    }
}

TEST(UsageMessages, OptionsAfterTheOperandStayTheOperandsOwn) {
    // Only options before the operand are judged; a word after it is CLI11's to refuse.
    const ProcessResult result = vmlab({"run", "-", "--trce"}, "printint 1");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err.find("did you mean"), std::string::npos);
}

TEST(Help, NamesEveryValueAndMatchesTheSubcommandsOwnHelp) {
    const ProcessResult general = vmlab({"--help"});
    EXPECT_EQ(vmlab({"help"}).out, general.out);
    EXPECT_NE(general.out.find("help "), std::string::npos);
    for (const std::string command :
         {"run", "tokens", "ast", "bytecode", "sm", "reg", "si", "mem"}) {
        const ProcessResult own = vmlab({command, "--help"});
        const ProcessResult asked = vmlab({"help", command});
        EXPECT_EQ(asked.status, 0) << command;
        EXPECT_EQ(asked.out, own.out) << command;
        // CLI11's own placeholders are gone: every value has a name of its own.
        for (const std::string placeholder : {"N:N", "TEXT", "REQUIRED", ":{", "Excludes"})
            EXPECT_EQ(own.out.find(placeholder), std::string::npos)
                << command << ": " << placeholder;
    }
    EXPECT_NE(vmlab({"run", "--help"}).out.find("--max-steps N "), std::string::npos);
}

TEST(ProgramOnTheCommandLine, RunsAndIsNamedInMessages) {
    EXPECT_EQ(vmlab({"run", "-e", "printint 12"}).out, "12");
    EXPECT_EQ(vmlab({"tokens", "-e", "printint 1"}).out, "Keyword printint\nNumber 1\n");
    EXPECT_EQ(vmlab({"ast", "--execute", "printint 1"}).out, vmlab({"ast", "-"}, "printint 1").out);
    EXPECT_EQ(vmlab({"bytecode", "--bare", "-e", "printint 1"}).out, "push 1\nprintint\n");
    const ProcessResult rejected = vmlab({"run", "-e", "printint"});
    EXPECT_EQ(rejected.status, 1);
    EXPECT_EQ(rejected.err.rfind("<command line>:1:9: error: ", 0), 0u) << rejected.err;
}

TEST(EachLine, PutsEachPrintedValueOnItsOwnLine) {
    const std::string program = "var i i = 3 while < 0 i printint i i = - i 1";
    EXPECT_EQ(vmlab({"run", "-e", program}).out, "321");
    EXPECT_EQ(vmlab({"run", "--each-line", "-e", program}).out, "3\n2\n1\n");
    EXPECT_EQ(vmlab({"run", "--each-line", "--engine=reference", "-e", program}).out, "3\n2\n1\n");
    EXPECT_EQ(
        vmlab({"sm", "--each-line", "-"}, "push 7\nprintint\npush 0\npush 8\nsub\nprintint\n").out,
        "7\n-8\n");
    EXPECT_NE(vmlab({"reg", "--each-line", "-"}, "").status, 0);  // only the stack machines
}

// ---- Hints on rejected inputs ----------------------------------------------------------------

struct HintCase {
    std::vector<std::string> command;  // reads the input from standard input
    std::string input;
    std::string note;  // a line that standard error must hold
};

TEST(InputHints, NoteWhatWasMeant) {
    const std::vector<HintCase> cases = {
        {{"run"}, "prnitint 5", "<stdin>:1:1: note: did you mean 'printint'?"},
        {{"run"}, "whle < 0 1", "<stdin>:1:1: note: did you mean 'while'?"},
        {{"run"}, "if ture printint 1", "<stdin>:1:4: note: did you mean 'true'?"},
        {{"run"}, "printint -5", "<stdin>:1:10: note: numbers have no sign: write '- 0 5' for -5"},
        {{"run"},
         "var n n = n - 1",
         "<stdin>:1:13: note: operators come before their operands: write 'n = - n 1'"},
        {{"run"},
         "printint 1 + 2",
         "<stdin>:1:12: note: operators come before their operands: write 'printint + 1 2'"},
        {{"run"},
         "var n if n < 3 printint n",
         "<stdin>:1:12: note: operators come before their operands: write '< n 3'"},
        {{"run"}, "( printint ( + 1 2 ) printint 3", "<stdin>:1:1: note: to match this '('"},
        {{"run"}, "printint ( ( 1 )\n", "<stdin>:1:10: note: to match this '('"},
        {{"sm"}, "pussh 1\n", "<stdin>:1:1: note: did you mean 'push'?"},
        {{"sm"}, "jumpleg 0\n", "<stdin>:1:1: note: did you mean 'jumpleq'?"},
        {{"reg"}, "r_lod 0 1\n", "<stdin>:1:1: note: did you mean 'r_load'?"},
        {{"si"}, "cnst 0;", "<stdin>:1:1: note: did you mean 'const'?"},
    };
    for (const HintCase& c : cases) {
        std::vector<std::string> arguments = c.command;
        arguments.push_back("-");
        const ProcessResult result = vmlab(arguments, c.input);
        EXPECT_EQ(result.status, 1) << c.input;
        EXPECT_NE(result.err.find(c.note + "\n"), std::string::npos) << c.input << '\n'
                                                                     << result.err;
    }
}

TEST(InputHints, NoGuessWhereNothingIsClose) {
    for (const std::string input : {"x 5", "printint 1 2", "psh2 1", "qqqq 1"}) {
        const ProcessResult result = vmlab(
            {input.starts_with("psh2") || input.starts_with("qqqq") ? "sm" : "run", "-"}, input);
        EXPECT_EQ(result.status, 1) << input;
        EXPECT_EQ(result.err.find("note:"), std::string::npos) << input << '\n' << result.err;
    }
}

// The rejected examples, each with the whole of what is said about it.
TEST(InputHints, RejectedExamplesSayWhatTheyShould) {
    int count = 0;
    for (const auto& entry :
         fs::directory_iterator(fs::path(VMLAB_SOURCE_DIR) / "examples/errors")) {
        const fs::path& path = entry.path();
        if (path.extension() != ".vml" && path.extension() != ".sm")
            continue;
        ++count;
        const ProcessResult result =
            vmlab({path.extension() == ".vml" ? "run" : "sm", "-"}, read_file(path));
        EXPECT_EQ(result.status, 1) << path;
        EXPECT_EQ(result.out, "") << path;
        EXPECT_EQ(result.err, read_file(fs::path(path).replace_extension(".err"))) << path;
    }
    EXPECT_GT(count, 0);
}

// ---- Colour ----------------------------------------------------------------------------------

TEST(Colour, FollowsTheSwitchAndNeverColoursAPipeByItself) {
    const std::string program = "printint";
    EXPECT_FALSE(has_escape(vmlab({"run", "-e", program}).err));
    EXPECT_FALSE(has_escape(vmlab({"run", "--color=never", "-e", program}).err));
    EXPECT_FALSE(has_escape(vmlab({"run", "--color", "auto", "-e", program}).err));
    const std::string coloured = vmlab({"run", "--color=always", "-e", program}).err;
    EXPECT_NE(coloured.find("\x1b[1;31merror:\x1b[0m"), std::string::npos) << coloured;
    EXPECT_NE(coloured.find("\x1b[1;32m^\x1b[0m"), std::string::npos) << coloured;
    // Before the subcommand too, and for the command line's own errors.
    EXPECT_TRUE(has_escape(vmlab({"--color=always", "run", "-e", program}).err));
    EXPECT_TRUE(has_escape(vmlab({"--color=always", "rnu"}).err));
    EXPECT_TRUE(has_escape(vmlab({"sm", "--color=always", "-"}, "psh 1").err));
    const std::string warned = vmlab({"run", "--color=always", "-e", "printint x"}).err;
    EXPECT_NE(warned.find("\x1b[1;35mwarning:\x1b[0m"), std::string::npos) << warned;
    EXPECT_EQ(vmlab({"run", "--color=sometimes", "-e", "printint 1"}).status, 2);
}

TEST(Colour, OnATerminalUnlessNoColorIsSet) {
    if (!test_support::have_pseudo_terminal)
        GTEST_SKIP() << test_support::no_pseudo_terminal;
    const std::vector<std::string> command = {VMLAB_CLI_PATH, "run", "-e", "printint"};
    EXPECT_TRUE(has_escape(run_in_terminal(command).screen));
    EXPECT_FALSE(has_escape(run_in_terminal(command, {"NO_COLOR=1"}).screen));
    // An empty NO_COLOR asks for nothing.
    EXPECT_TRUE(has_escape(run_in_terminal(command, {"NO_COLOR="}).screen));
    std::vector<std::string> never = command;
    never.insert(never.begin() + 2, "--color=never");
    EXPECT_FALSE(has_escape(run_in_terminal(never).screen));
}

// ---- Order on a terminal ---------------------------------------------------------------------

TEST(Terminal, TraceAndOutputAppearInTheOrderTheyHappen) {
    if (!test_support::have_pseudo_terminal)
        GTEST_SKIP() << test_support::no_pseudo_terminal;
    const test_support::TerminalResult result =
        run_in_terminal({VMLAB_CLI_PATH, "run", "--trace", "-e", "printint 5 printint 4"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.screen,
              "0: push 5 | stack: 5\n"
              "5\n"
              "1: printint | stack:\n"
              "2: push 4 | stack: 4\n"
              "4\n"
              "3: printint | stack:\n");
}

TEST(Terminal, AMessageAfterAPartialLineStartsOnANewLine) {
    if (!test_support::have_pseudo_terminal)
        GTEST_SKIP() << test_support::no_pseudo_terminal;
    const test_support::TerminalResult run =
        run_in_terminal({VMLAB_CLI_PATH, "run", "--max-steps", "5", "-e", "while true printint 1"});
    EXPECT_EQ(run.status, 4);
    // On a terminal the message is in colour: its first character after the output's line feed
    // is the escape that makes the position bold.
    EXPECT_EQ(run.screen.rfind("1\n\x1b[1m<command line>:1:7:", 0), 0u) << run.screen;
    // In a pipe the bytes stay as they were: the output has no line feed added.
    const ProcessResult piped = vmlab({"run", "--max-steps", "5", "-e", "while true printint 1"});
    EXPECT_EQ(piped.out, "1");
    EXPECT_EQ(piped.err.rfind("<command line>:1:7: error: step limit", 0), 0u) << piped.err;
}

}  // namespace
}  // namespace vmlab
