// The command line's messages as a user meets them: what was wrong and what was probably meant,
// colour on request or on a terminal, and the order of output and messages on a terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run_report.h"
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

// Every terminal colour sequence starts with the ESC byte, 0x1b, so one such byte means the text
// is coloured. The tests use this where a yes or no is enough, and compare whole sequences where
// the exact colour matters.
bool has_escape(const std::string& text) {
    return text.find('\x1b') != std::string::npos;
}

// One command line that must be refused, with the exact first line of the complaint. The test
// passes no input with it, so a row cannot depend on what standard input holds.
struct UsageCase {
    std::vector<std::string> arguments;
    std::string message;  // the first line of standard error
};

// A refused command line gives status 2, apart from the 1 that a rejected program or listing
// gives, and leaves standard output empty. A script can thus tell a mistyped command from a bad
// input.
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
        {{"prog.vml"},
         "vmlab: error: unknown subcommand 'prog.vml'; to run it: 'vmlab run prog.vml'"},
        {{"examples/memory.sm", "--state"},
         "vmlab: error: unknown subcommand 'examples/memory.sm'; to run it: 'vmlab sm "
         "examples/memory.sm'"},
        {{"--trace", "run", "prog.vml"},
         "vmlab: error: option '--trace' goes after the subcommand, as in 'vmlab run --trace "
         "prog.vml'"},
        {{"--color=never"},
         "vmlab: error: a subcommand is needed, as in 'vmlab run prog.vml'; 'vmlab --help' lists "
         "them"},
        {{"run", "--state=json", "prog.vml"},
         "vmlab: error: option '--state' takes no value; write '--state --format=json' for JSON"},
        {{"run", "prog.vml", "other.vml"},
         "vmlab: error: one FILE is read, but 'other.vml' follows it"},
        {{"serve", "--port", "99999"},
         "vmlab: error: --port: expected a port from 0 to 65535 but found '99999'"},
        {{"run", "-t", "prog.vml"},
         "vmlab: error: unknown option '-t' for 'run'; did you mean '--trace'?"},
        {{"--colour=always", "run", "prog.vml"},
         "vmlab: error: unknown option '--colour'; did you mean '--color'?"},
        {{"run", "--colour=always", "prog.vml"},
         "vmlab: error: unknown option '--colour' for 'run'; did you mean '--color'?"},
        {{"run", "--format=jsn", "prog.vml"},
         "vmlab: error: --format: expected text or json but found 'jsn'; did you mean 'json'?"},
        {{"help", "run", "sm"}, "vmlab: error: 'help' takes one SUBCOMMAND, but 'sm' follows it"},
        {{"--"},
         "vmlab: error: a subcommand is needed, as in 'vmlab run prog.vml'; 'vmlab --help' lists "
         "them"},
        {{"si", "--max-stack", "5", "prog.si"},
         "vmlab: error: option '--max-stack' belongs to 'run', 'sm' and 'reg', not to 'si'"},
        // An option of one value given again: both values may be meant, so neither is taken.
        {{"run", "--max-steps", "5", "--max-steps=6", "prog.vml"},
         "vmlab: error: option '--max-steps' is given twice; it takes one value"},
        {{"run", "--engine=fast", "prog.vml", "--engine", "fast", "--engine=jit"},
         "vmlab: error: option '--engine' is given 3 times; it takes one value"},
        {{"run", "-e", "printint 1", "-e", "printint 2"},
         "vmlab: error: option '-e' is given twice; it takes one value"},
        {{"--color=never", "--color", "never", "run", "prog.vml"},
         "vmlab: error: option '--color' is given twice; it takes one value"},
    };
    for (const UsageCase& c : cases) {
        const ProcessResult result = vmlab(c.arguments);
        EXPECT_EQ(result.status, 2) << c.message;
        EXPECT_EQ(result.out, "") << c.message;
        // Only the first line is compared, so text after it may change without touching the table.
        // If there is no line feed, find returns npos and substr yields the whole text, which is
        // then compared as it is. The match is exact: the 'compile' row, which has no suggestion,
        // fails as soon as one is added to it.
        EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.message);
    }
}

TEST(UsageMessages, OptionsStandBeforeOrAfterTheOperand) {
    // As with most tools: after the file as before it, and judged the same way.
    EXPECT_EQ(vmlab({"run", "-", "--each-line"}, "printint 1 printint 2").out, "1\n2\n");
    // The misspelt option follows the operand "-", where it could be mistaken for a second FILE.
    // Status 2 and the message prove that it is still read as an option of 'run', with the same
    // suggestion as in the table above.
    const ProcessResult misspelt = vmlab({"run", "-", "--trce"}, "printint 1");
    EXPECT_EQ(misspelt.status, 2);
    EXPECT_EQ(misspelt.err.substr(0, misspelt.err.find('\n')),
              "vmlab: error: unknown option '--trce' for 'run'; did you mean '--trace'?");
    // After "--" every word is an operand.
    EXPECT_EQ(vmlab({"run", "--", "--trace"}).err,
              "vmlab: error: cannot read '--trace': No such file or directory\n");
}

TEST(Help, NamesEveryValueAndMatchesTheSubcommandsOwnHelp) {
    const ProcessResult general = vmlab({"--help"});
    // Without an operand, 'help' must print byte for byte what --help prints, so the two cannot
    // drift apart.
    EXPECT_EQ(vmlab({"help"}).out, general.out);
    EXPECT_NE(general.out.find("help "), std::string::npos);
    // The list is written out by hand, so a new subcommand is covered here once it is added;
    // 'serve' has its own checks below. Declaring the loop variable as std::string turns each
    // literal into a string, which the argument lists and the messages then use.
    for (const std::string command :
         {"run", "tokens", "ast", "bytecode", "sm", "reg", "si", "mem"}) {
        // The same help is asked for in two ways, by the subcommand's own --help and by 'help'
        // with its name, and both texts must be equal. The search for leftover placeholders can
        // then look at one of them and speak for both.
        const ProcessResult own = vmlab({command, "--help"});
        const ProcessResult asked = vmlab({"help", command});
        EXPECT_EQ(asked.status, 0) << command;
        EXPECT_EQ(asked.out, own.out) << command;
        // CLI11's own placeholders are gone: every value has a name of its own.
        for (const std::string placeholder : {"N:N", "TEXT", "REQUIRED", ":{", "Excludes"})
            EXPECT_EQ(own.out.find(placeholder), std::string::npos)
                << command << ": " << placeholder;
    }
    // The space after N is part of the check: a longer placeholder that begins with N would not
    // match.
    EXPECT_NE(vmlab({"run", "--help"}).out.find("--max-steps N "), std::string::npos);
    // These two have no --max-stack: the usage message for 'si' says that the option belongs to
    // 'run', 'sm' and 'reg'. The help must agree with that message, so a change to who takes the
    // option touches both tests.
    for (const std::string command : {"si", "mem"})
        EXPECT_EQ(vmlab({command, "--help"}).out.find("--max-stack"), std::string::npos) << command;
    const std::string serve = vmlab({"serve", "--help"}).out;
    EXPECT_NE(serve.find("--port N "), std::string::npos) << serve;
    EXPECT_NE(serve.find("default 8080"), std::string::npos) << serve;
    // INT is the name CLI11 itself gives to the value of an integer option. Finding it would mean
    // that an option of 'serve' was added without a value name of its own.
    EXPECT_EQ(serve.find("INT"), std::string::npos) << serve;
}

TEST(ProgramOnTheCommandLine, RunsAndIsNamedInMessages) {
    EXPECT_EQ(vmlab({"run", "-e", "printint 12"}).out, "12");
    EXPECT_EQ(vmlab({"tokens", "-e", "printint 1"}).out, "Keyword printint\nNumber 1\n");
    // The long and the short way in must give the same tree: --execute takes the program from the
    // command line, while "-" reads it from standard input, which is the second argument of
    // vmlab().
    EXPECT_EQ(vmlab({"ast", "--execute", "printint 1"}).out, vmlab({"ast", "-"}, "printint 1").out);
    EXPECT_EQ(vmlab({"bytecode", "--bare", "-e", "printint 1"}).out, "push 1\nprintint\n");
    const ProcessResult rejected = vmlab({"run", "-e", "printint"});
    EXPECT_EQ(rejected.status, 1);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the place. The missing operand is reported at column 9, one past the 8 characters of
    // 'printint'.
    EXPECT_EQ(rejected.err.rfind("<command line>:1:9: error: ", 0), 0u) << rejected.err;
}

TEST(EachLine, PutsEachPrintedValueOnItsOwnLine) {
    // Operators come first in this language: '< 0 i' asks whether 0 is less than i, and '- i 1' is
    // i minus 1. So i is printed as 3, 2 and 1, and the loop ends at 0. Without --each-line the
    // values run together as 321.
    const std::string program = "var i i = 3 while < 0 i printint i i = - i 1";
    EXPECT_EQ(vmlab({"run", "-e", program}).out, "321");
    EXPECT_EQ(vmlab({"run", "--each-line", "-e", program}).out, "3\n2\n1\n");
    // The switch must act the same whichever engine runs the program, so the expected text is that
    // of the line above.
    EXPECT_EQ(vmlab({"run", "--each-line", "--engine=reference", "-e", program}).out, "3\n2\n1\n");
    // 'sub' takes the value pushed first as its left operand: 0 and then 8 give 0 - 8 = -8. The
    // sign has to stay on the same line as its digits.
    EXPECT_EQ(
        vmlab({"sm", "--each-line", "-"}, "push 7\nprintint\npush 0\npush 8\nsub\nprintint\n").out,
        "7\n-8\n");
    EXPECT_NE(vmlab({"reg", "--each-line", "-"}, "").status, 0);  // only the stack machines
}

// ---- Hints on rejected inputs ----------------------------------------------------------------

struct HintCase {
    // The test that uses a row adds the final "-", so a row holds the subcommand and its options
    // without it.
    std::vector<std::string> command;  // reads the input from standard input
    std::string input;
    // That holds for the hint tests. The test of runtime faults further down reuses this struct
    // and compares the text with the first line of standard error instead.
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
        // The words of other languages and instruction sets for the same thing.
        {{"run"}, "print 1", "<stdin>:1:1: note: did you mean 'printint'?"},
        {{"run"}, "let x = 1", "<stdin>:1:1: note: did you mean 'var'?"},
        {{"sm"}, "push 1\npop\n", "<stdin>:2:1: note: did you mean 'drop'?"},
        {{"sm"}, "dup\n", "<stdin>:1:1: note: did you mean 'copy'?"},
        {{"sm"}, "print\n", "<stdin>:1:1: note: did you mean 'printint'?"},
        {{"reg"}, "pop\n", "<stdin>:1:1: note: did you mean 'drop'?"},
        // A character is named as it reads; the mark some editors write first, as what it is.
        {{"run"}, "var \xC3\xA9", "<stdin>:1:5: error: illegal character '\xC3\xA9' (U+00E9)"},
        {{"run"}, "var \xC3", "<stdin>:1:5: error: illegal character '\\xC3'"},
        {{"run"},
         "printint \xE2\x80\xAE"
         "1",
         "<stdin>:1:10: error: illegal character U+202E"},
        {{"run"},
         "\xEF\xBB\xBFprintint 1",
         "<stdin>:1:1: error: the text starts with a byte-order mark (U+FEFF): save it without "
         "one"},
        {{"sm"},
         "\xEF\xBB\xBFpush 1\n",
         "<stdin>:1:1: error: the text starts with a byte-order mark (U+FEFF): save it without "
         "one"},
    };
    for (const HintCase& c : cases) {
        // The row is const, so the arguments are copied before "-" is added.
        std::vector<std::string> arguments = c.command;
        arguments.push_back("-");
        const ProcessResult result = vmlab(arguments, c.input);
        EXPECT_EQ(result.status, 1) << c.input;
        // The line feed added to the note makes the line end where the note ends, so a message
        // with extra words after it fails. The note may stand anywhere in standard error, since
        // the error itself and the quoted source line can come before it.
        EXPECT_NE(result.err.find(c.note + "\n"), std::string::npos) << c.input << '\n'
                                                                     << result.err;
    }
}

TEST(InputHints, NoGuessWhereNothingIsClose) {
    for (const std::string input : {"x 5", "printint 1 2", "psh2 1", "qqqq 1"}) {
        // The first two inputs are programs for 'run' and the last two are listings for 'sm', told
        // apart by how they start. A new listing input has to be added to this condition too, or
        // it would be read as a program. 'psh2' is two edits away from 'push', one letter lost and
        // one added, and must get no note.
        const ProcessResult result = vmlab(
            {input.starts_with("psh2") || input.starts_with("qqqq") ? "sm" : "run", "-"}, input);
        EXPECT_EQ(result.status, 1) << input;
        EXPECT_EQ(result.err.find("note:"), std::string::npos) << input << '\n' << result.err;
    }
}

TEST(InputHints, AnUndeclaredNameNearADeclaredOneNamesIt) {
    for (const auto& [program, note] : std::vector<std::pair<std::string, std::string>>{
             {"var x printint xx", "<stdin>:1:16: note: did you mean 'x'?\n"},
             {"var count printint cuont", "<stdin>:1:20: note: did you mean 'count'?\n"},
         }) {
        const ProcessResult result = vmlab({"run", "-"}, program);
        // Use of an undeclared name is a warning and not an error, so the program still runs and
        // the status is 0. The column is that of the use: in 'var x printint xx' the name starts
        // after 15 characters, at 16.
        EXPECT_EQ(result.status, 0) << program;
        EXPECT_NE(result.err.find(note), std::string::npos) << result.err;
    }
    // Nothing near: no guess; the name itself declared later: nothing to guess.
    EXPECT_EQ(vmlab({"run", "-"}, "var x printint total").err.find("note:"), std::string::npos);
    // 'x' is declared and differs from 'xy' by one letter, so closeness alone would bring a note.
    // The later 'var xy' must hold it back.
    EXPECT_EQ(vmlab({"run", "-"}, "printint xy var x var xy").err.find("note:"), std::string::npos);
}

// The end of the input is just past its last character, the line feed of the last line
// included; where that leaves nothing to show, a note shows where the text ends.
TEST(InputHints, TheEndOfTheInputIsShownWhereTheTextEnds) {
    // The first input has no line feed, so its end is 1:9, right after the 8 characters of
    // 'printint', and the caret can stand there. 'while <' with its line feed ends at 2:1, where
    // there is no text to point into, so the note falls back to 1:8, just past '<'. The third ends
    // with an empty line: three line feeds put the end at 4:1, while its last word ends at 2:13.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"printint",
         "<stdin>:1:9: error: unexpected end of input after 'printint'\n"
         "printint\n"
         "        ^\n"},
        {"while <\n",
         "<stdin>:2:1: error: unexpected end of input after '<'\n"
         "<stdin>:1:7: note: '<' lacks its first operand\n"
         "while <\n"
         "      ^\n"
         "<stdin>:1:8: note: the last word of the input ends here\n"
         "while <\n"
         "       ^\n"},
        {"var x\nprintint + x\n\n",
         "<stdin>:4:1: error: unexpected end of input after 'x'\n"
         "<stdin>:2:10: note: '+' lacks its second operand\n"
         "printint + x\n"
         "         ^\n"
         "<stdin>:2:13: note: the last word of the input ends here\n"
         "printint + x\n"
         "            ^\n"},
    };
    for (const auto& [input, message] : cases) {
        const ProcessResult result = vmlab({"run", "-"}, input);
        EXPECT_EQ(result.status, 1) << input;
        // The whole of standard error is compared, so a missing note, an extra line or a caret one
        // space off fails.
        EXPECT_EQ(result.err, message) << input;
    }
}

// The rejected examples, each with the whole of what is said about it.
TEST(InputHints, RejectedExamplesSayWhatTheyShould) {
    int count = 0;
    // The order of directory entries is unspecified. That does no harm here, as each example is
    // judged by itself.
    for (const auto& entry :
         fs::directory_iterator(fs::path(VMLAB_SOURCE_DIR) / "examples/errors")) {
        const fs::path& path = entry.path();
        if (path.extension() != ".vml" && path.extension() != ".sm")
            continue;
        // The count backs the last check of this test: were no example found, the loop would check
        // nothing and the test would pass without it.
        ++count;
        // The text is fed through standard input instead of naming the file, so messages say
        // '<stdin>' and the expected texts do not depend on where the source tree lies. The
        // extension chooses the machine: .vml goes to 'run' and .sm to 'sm'.
        const ProcessResult result =
            vmlab({path.extension() == ".vml" ? "run" : "sm", "-"}, read_file(path));
        EXPECT_EQ(result.status, 1) << path;
        EXPECT_EQ(result.out, "") << path;
        // replace_extension changes the path in place, hence the copy. An example 'a.vml' is
        // compared with 'a.err', so a .vml and a .sm of the same stem would share one expected
        // text; give them different stems.
        EXPECT_EQ(result.err, read_file(fs::path(path).replace_extension(".err"))) << path;
    }
    EXPECT_GT(count, 0);
}

TEST(InputHints, AListingOfLabelsRunWithoutResolvingThemSaysSo) {
    const std::string labelled =
        vmlab({"bytecode", "--labels", "-e", "var i i = 3 while < 0 i i = - i 1"}).out;
    // The step limit keeps the test finite when the labels are left unresolved. Status 4 means
    // that a limit was reached: 1000 steps are far more than the three rounds of this loop need.
    const ProcessResult result = vmlab({"sm", "--max-steps", "1000", "-"}, labelled);
    EXPECT_EQ(result.status, 4);
    EXPECT_NE(result.err.find("note: the listing has jumptarget labels: if it is the output of "
                              "'bytecode --labels', run it with --resolve-labels\n"),
              std::string::npos)
        << result.err;
    // The same listing, with its labels resolved, must run to its end without a step limit on the
    // command line. This shows that the listing is good and that the option named in the note is
    // the remedy.
    EXPECT_EQ(vmlab({"sm", "--resolve-labels", "-"}, labelled).status, 0);
    // A listing without markers, or one that runs well, gets no such note.
    EXPECT_EQ(vmlab({"sm", "-"}, "jumptarget 1\npush 1\nprintint\n").err, "");
}

// Each mistake of a listing is reported, in the order of the text, and nothing runs.
TEST(InputHints, EveryMistakeOfAListingIsReported) {
    struct Case {
        std::vector<std::string> arguments;
        std::string text;
        std::vector<std::string> places;  // of the errors, in order
    };
    // Each row has at least two mistakes, so stopping at the first one fails. The 'sm' row starts
    // with two good instructions that would print 1, which is how the empty output proves that
    // nothing ran. In 'const 1;;frob;' the first mistake is the empty instruction at the second
    // ';', column 9, and the next is 'frob' at column 10.
    const std::vector<Case> cases = {
        {{"sm", "-"}, "push 1\nprintint\npsh 2\nadd 3\n", {"<stdin>:3:1", "<stdin>:4:5"}},
        {{"reg", "-"}, "r_const 0 1\nr_cnst 1 2\nr_add 9 0 0\n", {"<stdin>:2:1", "<stdin>:3:7"}},
        {{"si", "-"}, "const 1;;frob;", {"<stdin>:1:9", "<stdin>:1:10"}},
        {{"mem", "-"}, "1 x 3 y", {"<stdin>:1:3", "<stdin>:1:7"}},
    };
    for (const Case& c : cases) {
        const ProcessResult result = vmlab(c.arguments, c.text);
        EXPECT_EQ(result.status, 1) << c.arguments[0];
        EXPECT_EQ(result.out, "") << c.arguments[0];
        std::vector<std::string> places;
        std::istringstream lines(result.err);
        // Standard error also holds quoted source lines and may hold notes. Only lines with ':
        // error: ' count, and what stands before it is the place, as in '<stdin>:3:1'.
        for (std::string line; std::getline(lines, line);) {
            if (const auto at = line.find(": error: "); at != std::string::npos)
                places.push_back(line.substr(0, at));
        }
        // Comparing whole vectors checks number and order together: a missing, an extra or a
        // swapped error fails.
        EXPECT_EQ(places, c.places) << result.err;
    }
}

// A fault says what the instruction needed and what it found, with the fault's name after.
TEST(RunMessages, AFaultSaysWhatTheInstructionNeededAndFound) {
    // The memory has 100,000,000 cells, so address 100000000 is the first one past its end and -7
    // lies before its start. In the last row instructions 0 and 1 use up the limit of 2, and the
    // stop is named at instruction 2, the next to run, which comes from the literal 1 at column
    // 21.
    const std::vector<HintCase> cases = {
        {{"sm"},
         "push 1\nadd\n",
         "<stdin>:2:1: runtime error: 'add' at instruction 1 needs 2 values but the stack holds 1 "
         "value (STACK_POP_FROM_EMPTY)"},
        {{"sm"},
         "push 5\npush 100000000\nstore\n",
         "<stdin>:3:1: runtime error: 'store' at instruction 2 writes address 100000000, outside "
         "the memory's 0 to 99999999 (MEMORY_OUT_OF_BOUNDS)"},
        {{"reg"},
         "r_const 2 -7\nr_store 2 0\n",
         "<stdin>:2:1: runtime error: 'r_store' at instruction 1 writes address -7, outside the "
         "memory's 0 to 99999999 (MEMORY_OUT_OF_BOUNDS)"},
        {{"mem"},
         "1 0 0 100000000",
         "<stdin>:1:1: runtime error: 'add' at instruction 0 writes address 100000000, outside the "
         "memory's 0 to 99999999 (MEMORY_OUT_OF_BOUNDS)"},
        {{"run", "--max-steps", "2"},
         "while true printint 1",
         "<stdin>:1:21: error: step limit of 2 instructions reached at instruction 2"},
    };
    for (const HintCase& c : cases) {
        std::vector<std::string> arguments = c.command;
        arguments.push_back("-");
        const ProcessResult result = vmlab(arguments, c.input);
        // The status is left out because the rows do not share one: a fault gives 3 and a reached
        // limit gives 4, as other tests here check.
        EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.note) << c.input;
    }
}

// ---- Diagnostics as JSON ---------------------------------------------------------------------

TEST(JsonDiagnostics, EveryMessageIsOneObjectALineOnStandardError) {
    // Errors of the command line itself, and a file that cannot be read, have no place in a text,
    // so file, line and column are null and not left out. With a program the place is filled in:
    // 'printint ( 1' has 12 characters, so its end is column 13, and the note points at the '(' in
    // column 10.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"run", "--format=json", "-e", "printint ( 1"},
         R"({"severity":"error","file":"<command line>","line":1,"column":13,)"
         R"("message":"unexpected end of input after '1'","notes":[{"line":1,"column":10,)"
         R"("message":"to match this '('"}]})"},
        {{"run", "-e", "printint x", "--format", "json"},
         R"({"severity":"warning","file":"<command line>","line":1,"column":10,)"
         R"("message":"'x' is used but never declared","notes":[]})"},
        {{"sm", "--format=json", "-e"},
         R"({"severity":"error","file":null,"line":null,"column":null,)"
         R"("message":"option '-e' belongs to 'run', 'tokens', 'ast', 'bytecode', 'ir' and 'asm', not to 'sm'",)"
         R"("notes":[]})"},
        {{"sm", "--format=json", "--memory", "2", "--memory=3", "x.sm"},
         R"({"severity":"error","file":null,"line":null,"column":null,)"
         R"("message":"option '--memory' is given twice; it takes one value","notes":[]})"},
        {{"mem", "--format=json", "missing.mem"},
         R"({"severity":"error","file":null,"line":null,"column":null,)"
         R"("message":"cannot read 'missing.mem': No such file or directory","notes":[]})"},
    };
    for (const auto& [arguments, line] : cases) {
        const ProcessResult result = vmlab(arguments, "");
        // One object and one line feed must be all of standard error. A plain-text line beside the
        // object would break a reader that parses line by line.
        EXPECT_EQ(result.err, line + "\n") << arguments[0];
    }
    const ProcessResult fault = vmlab({"sm", "--format=json", "-"}, "push 1\nadd\n");
    EXPECT_EQ(fault.status, 3);
    // The message ends in ')' followed by a quote, which would close a plain raw string too early.
    // The last pieces therefore use the delimiter j.
    EXPECT_EQ(fault.err,
              R"({"severity":"runtime error","file":"<stdin>","line":2,"column":1,)"
              R"("message":"'add' at instruction 1 needs 2 values but the stack holds 1 value )"
              R"j((STACK_POP_FROM_EMPTY)","notes":[]})j"
              "\n");
}

// A machine of two cells stands for the real one, whose 100,000,000 cells would all be written.
TEST(StateMessages, AMemoryLargerThanTheMachinesIsShownWholeWithAWarning) {
    // This calls finish_run directly and not through the program, with string streams in place of
    // the standard ones, so the test can hand it a state of its own making.
    std::ostringstream out, err;
    cli::Console console{out, err, std::nullopt};
    const int cells[] = {7, 8};
    state_record state;
    state.end = run_end::ran_out;
    // The memory is given as a pointer and a count, so the array is declared first and lives until
    // the end of the test.
    state.memory = {cells, 2};
    cli::RunOptions options;
    options.state = true;
    // Five cells are asked for and two exist. The expected text shows both, 7 and 8, after a
    // warning that gives both numbers.
    options.memory_cells = 5;
    const cli::SourceFile source("<stdin>", "halt");
    // Asking for too many cells is a warning only, so the result stays 0, as for a run that ended
    // normally.
    EXPECT_EQ(cli::finish_run(console, source, state, options, {}), 0);
    EXPECT_EQ(err.str(),
              "vmlab: warning: --memory 5 is more than the 2 cells of the memory; all of them are "
              "shown\nstatus: ran-to-end\nmemory: 7 8\n");
}

// ---- Colour ----------------------------------------------------------------------------------

TEST(Colour, FollowsTheSwitchAndNeverColoursAPipeByItself) {
    // The operand is missing on purpose: the program is rejected, and its error message gives the
    // tests below something to colour.
    const std::string program = "printint";
    EXPECT_FALSE(has_escape(vmlab({"run", "-e", program}).err));
    EXPECT_FALSE(has_escape(vmlab({"run", "--color=never", "-e", program}).err));
    EXPECT_FALSE(has_escape(vmlab({"run", "--color", "auto", "-e", program}).err));
    const std::string coloured = vmlab({"run", "--color=always", "-e", program}).err;
    // The sequence is bold red, and the reset must follow the word at once, so that the rest of
    // the message is not coloured with it. The caret on the next line is checked the same way in
    // bold green.
    EXPECT_NE(coloured.find("\x1b[1;31merror:\x1b[0m"), std::string::npos) << coloured;
    EXPECT_NE(coloured.find("\x1b[1;32m^\x1b[0m"), std::string::npos) << coloured;
    // Before the subcommand too, and for the command line's own errors.
    EXPECT_TRUE(has_escape(vmlab({"--color=always", "run", "-e", program}).err));
    // The unknown subcommand is found before any subcommand could read its own options, yet the
    // switch must already be in force for this message.
    EXPECT_TRUE(has_escape(vmlab({"--color=always", "rnu"}).err));
    EXPECT_TRUE(has_escape(vmlab({"sm", "--color=always", "-"}, "psh 1").err));
    const std::string warned = vmlab({"run", "--color=always", "-e", "printint x"}).err;
    EXPECT_NE(warned.find("\x1b[1;35mwarning:\x1b[0m"), std::string::npos) << warned;
    // The program itself is good, so status 2 can come only from the value 'sometimes', which the
    // switch does not know.
    EXPECT_EQ(vmlab({"run", "--color=sometimes", "-e", "printint 1"}).status, 2);
}

TEST(Colour, OnATerminalUnlessNoColorIsSet) {
    // GTEST_SKIP returns from the test, so nothing below it runs where the platform offers no
    // pseudo-terminal, and the test is reported as skipped and not as passed.
    if (!test_support::have_pseudo_terminal)
        GTEST_SKIP() << test_support::no_pseudo_terminal;
    // run_in_terminal takes the whole command, so the path of the program comes first; vmlab()
    // takes just the arguments.
    const std::vector<std::string> command = {VMLAB_CLI_PATH, "run", "-e", "printint"};
    EXPECT_TRUE(has_escape(run_in_terminal(command).screen));
    EXPECT_FALSE(has_escape(run_in_terminal(command, {"NO_COLOR=1"}).screen));
    // An empty NO_COLOR asks for nothing.
    EXPECT_TRUE(has_escape(run_in_terminal(command, {"NO_COLOR="}).screen));
    std::vector<std::string> never = command;
    // Index 0 is the program and index 1 is 'run', so position 2 puts the switch right after the
    // subcommand and before -e, which must keep its value next to it.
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
    // A trace line shows the stack after its instruction, so the printed 5 comes before the line
    // of the 'printint' that printed it. The program prints no line feed of its own; the one after
    // the 5 is added so that the trace starts on a fresh line.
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
    // Five steps make one round of this loop: a single 1 is printed, and the run stops back at
    // 'true', which is column 7.
    const test_support::TerminalResult run =
        run_in_terminal({VMLAB_CLI_PATH, "run", "--max-steps", "5", "-e", "while true printint 1"});
    EXPECT_EQ(run.status, 4);
    // On a terminal the message is in colour: its first character after the output's line feed
    // is the escape that makes the position bold.
    EXPECT_EQ(run.screen.rfind("1\n\x1b[1m<command line>:1:7:", 0), 0u) << run.screen;
    // In a pipe the bytes stay as they were: the output has no line feed added.
    const ProcessResult piped = vmlab({"run", "--max-steps", "5", "-e", "while true printint 1"});
    // The same run through a pipe must yield exactly the one byte that the program printed, since
    // whatever reads the output would take an added line feed for part of it.
    EXPECT_EQ(piped.out, "1");
    EXPECT_EQ(piped.err.rfind("<command line>:1:7: error: step limit", 0), 0u) << piped.err;
}

// Shapes that one compile path once ran and another rejected: nothing runs by any command, and
// a syntax error under --max-code is a rejected text (1), not a limit (4).
TEST(InputHints, ShapesOnceRunByOnePathAreRejectedByAll) {
    // The first program breaks off at its very end, after a complete loop head and a 'printint'. A
    // path that ran the text while still reading it would print something before finding the
    // error.
    for (const char* source :
         {"var n n = 0 while < n 3 printint n n = + n", "( if true printint 1 )"}) {
        // Each row spells out its type because a range-for cannot deduce one from bare nested
        // braces.
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"run", "-"},
              std::vector<std::string>{"bytecode", "--max-code", "2", "-"},
              std::vector<std::string>{"ast", "-"},
              std::vector<std::string>{"ast", "--format=json", "-"}}) {
            const ProcessResult result = vmlab(command, source);
            EXPECT_EQ(result.status, 1) << source << " " << command[0];
            // This also covers the two 'ast' commands: a rejected text must not leave part of a
            // tree behind, neither as text nor as JSON.
            EXPECT_EQ(result.out, "") << source << " " << command[0];
        }
    }
}

}  // namespace
}  // namespace vmlab
