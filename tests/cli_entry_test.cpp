// The command line run in process through its entry point, with its streams captured: the
// limits, the messages about them and the escapes of what a user's input puts in a message.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/console.h"
#include "cli/state_writer.h"
#include "compiler/frontend.h"
#include "support/counting_buffer.h"
#include "support/in_process.h"
#include "support/sanitizers.h"
#include "vm/engines.h"

namespace vmlab {
namespace {

using test_support::Outcome;

Outcome vmlab(std::vector<std::string> arguments, const std::string& input = {}) {
    return test_support::run_in_process(std::move(arguments), input);
}

// In process, the map is named after this test's own process.
TEST(PerfMap, NamesTheNativeCodeInTheProcesssMap) {
    if (!VMLAB_HAVE_JIT)
        GTEST_SKIP() << "this build has no native tier";
#ifdef _WIN32
    const long pid = _getpid();
#else
    const long pid = getpid();
#endif
    const std::filesystem::path map = perf_map_path(std::to_string(pid));
    std::filesystem::remove(map);
    const Outcome result =
        vmlab({"run", "--engine=jit", "--perf-map", "-"}, "var i i = 3 while < 0 i i = - i 1");
    EXPECT_EQ(result.status, 0) << result.err;
    std::string line;
    {
        // Closed before it is removed: Windows removes no open file.
        std::ifstream lines(map);
        EXPECT_TRUE(std::getline(lines, line)) << map;
    }
    EXPECT_NE(line.find("vmlab_bytecode"), std::string::npos) << line;
    std::filesystem::remove(map);
}

TEST(MaxInput, InputAboveTheLimitIsRejectedWithItsSize) {
    const Outcome over = vmlab({"run", "--max-input", "9", "-"}, "printint 1");
    EXPECT_EQ(over.status, 1);
    EXPECT_EQ(over.out, "");
    EXPECT_EQ(over.err, "<stdin>: error: input larger than 9 bytes\n");

    const Outcome at = vmlab({"run", "--max-input", "10", "-"}, "printint 1");
    EXPECT_EQ(at.status, 0) << at.err;
    EXPECT_EQ(at.out, "1");
}

TEST(MaxInput, EverySubcommandTakesIt) {
    for (const char* command : {"run", "tokens", "ast", "bytecode", "sm", "reg", "si", "mem"}) {
        const Outcome result = vmlab({command, "--max-input", "3", "-"}, "halt halt");
        EXPECT_EQ(result.status, 1) << command;
        EXPECT_EQ(result.err, "<stdin>: error: input larger than 3 bytes\n") << command;
    }
}

TEST(MaxStack, IsACountOnEveryMachineWithAStack) {
    const std::vector<std::pair<std::string, std::string>> programs = {
        {"run", "printint 1"},
        {"sm", "push 1\nprintint"},
        {"reg", "r_const 0 5"},
    };
    for (const auto& [command, program] : programs) {
        EXPECT_EQ(vmlab({command, "--max-stack", "100", "-"}, program).status, 0) << command;
        for (const char* bad : {"-1", "ten", "", "99999999999999999999999"}) {
            const Outcome result = vmlab({command, "--max-stack", bad, "-"}, program);
            EXPECT_EQ(result.status, 2) << command << " " << bad;
            EXPECT_EQ(result.out, "") << command;
        }
    }
    EXPECT_NE(vmlab({"run", "--help"}).out.find("--max-stack"), std::string::npos);
    // The byte-sized and the memory machine have no stack to limit.
    for (const char* command : {"si", "mem"}) {
        EXPECT_EQ(vmlab({command, "--help"}).out.find("--max-stack"), std::string::npos);
        const Outcome result = vmlab({command, "--max-stack", "100", "-"}, "halt");
        EXPECT_EQ(result.status, 2) << command;
        EXPECT_NE(result.err.find("belongs to 'run', 'sm' and 'reg', not to '" +
                                  std::string(command) + "'"),
                  std::string::npos)
            << result.err;
    }
}

TEST(MaxStack, StateNamesTheStackLimit) {
    std::ostringstream out;
    const int memory[2] = {0, 0};
    state_record state;
    state.end = vmlab::run_end::stack_limit;
    state.counter = 7;
    state.memory = {memory, 2};
    cli::write_state(out, state, cli::RunOptions{}, nullptr);
    EXPECT_EQ(out.str(), "status: stack-limit\ncounter: 7\nmemory: 0 0\n");
}

// A terminal acts on C1 controls (U+009B is a CSI) as on ESC: the source line shows them as
// '?', one a byte, as it shows C0 controls; other UTF-8 text is copied.
TEST(Escapes, SourceLineShowsC1ControlsAndBrokenUtf8AsQuestionMarks) {
    const Outcome result = vmlab({"run", "-"},
                                 "x = \xc2\x9b"
                                 "31m \xc3\xa9 \x9b @");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    const std::string line = result.err.substr(result.err.find('\n') + 1);
    EXPECT_EQ(line.substr(0, line.find('\n')), "x = ??31m \xc3\xa9 ? @");
}

TEST(Escapes, FileNamesAreEscapedInEveryMessage) {
    const std::string name = "nofile\x1b]0;title\x07\xc2\x9b";
    const Outcome unreadable = vmlab({"run", name});
    EXPECT_EQ(unreadable.status, 2);
    EXPECT_EQ(unreadable.err.find('\x1b'), std::string::npos) << unreadable.err;
    EXPECT_EQ(unreadable.err.find('\x07'), std::string::npos) << unreadable.err;
    EXPECT_NE(unreadable.err.find("nofile\\x1B]0;title\\x07\\xC2\\x9B"), std::string::npos)
        << unreadable.err;
}

// A name shows as it is where it is UTF-8, and byte by byte where it is not or where a
// character would steer the terminal.
TEST(Escapes, FileNamesKeepTheirUtf8AndEscapeTheRest) {
    struct Case {
        std::string name, shown;
    };
    const Case cases[] = {
        {"caf\xc3\xa9.vml", "caf\xc3\xa9.vml"},                            // é, two bytes
        {"\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82\xac\xf0\x9f\x98\x80"},  // three and four
        {"caf\xe9.vml", "caf\\xE9.vml"},                                   // Latin-1, not UTF-8
        {"a\xc3", "a\\xC3"},                                               // cut short at the end
        {"\xc3(", "\\xC3("},                                               // cut short by ASCII
        {"\xc0\xaf", "\\xC0\\xAF"},                                        // overlong '/'
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},                               // a surrogate
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},                      // past U+10FFFF
        {"\x80x", "\\x80x"},           // a stray continuation byte
        {"a\tb\x7f", "a\\x09b\\x7F"},  // C0 controls and DEL
        {"\xc2\x9b"
         "2J",
         "\\xC2\\x9B"
         "2J"},                                                   // C1 CSI
        {"abc\xe2\x80\xaetxt.vml", "abc\\xE2\\x80\\xAEtxt.vml"},  // right-to-left override
    };
    for (const Case& c : cases) {
        const Outcome unreadable = vmlab({"run", c.name});
        EXPECT_EQ(unreadable.status, 2);
        EXPECT_NE(unreadable.err.find("cannot read '" + c.shown + "'"), std::string::npos)
            << c.shown << " in " << unreadable.err;
    }
}

TEST(Diagnostics, WarningsComeBeforeTheProgramsEndMessages) {
    const Outcome result = vmlab({"run", "--max-steps", "3", "-"}, "x = 1 while true x = 1");
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err.rfind("<stdin>:1:1: warning: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("<stdin>:1:13: error: step limit of 3 instructions reached"),
              std::string::npos)
        << result.err;
}

// The tokens of a text of several blocks read as those of the whole text, positions included;
// an illegal character near its end is placed in the whole text and nothing is written.
TEST(Tokens, ALargeTextIsWrittenABlockAtATime) {
    std::string source;
    for (int i = 0; source.size() < (5u << 19); ++i) {
        source += "var x" + std::to_string(i) + " x" + std::to_string(i) + " = + 1 (2)";
        source += i % 7 == 0 ? "\n" : "   \t";
    }
    const TokenizeResult whole = tokenize_checked(source);
    ASSERT_FALSE(whole.error);
    std::string expected;
    for (const Token& token : whole.tokens)
        expected += std::string(token_type_name(token.type)) +
                    (token.text.empty() ? "" : " " + token.text) + "\n";
    const Outcome text = vmlab({"tokens", "-"}, source);
    EXPECT_EQ(text.status, 0);
    EXPECT_TRUE(text.out == expected) << "the listing differs from the whole text's";

    const Outcome listed = vmlab({"tokens", "--format=json", "-"}, source);
    ASSERT_EQ(listed.status, 0);
    const nlohmann::json tokens = nlohmann::json::parse(listed.out);
    ASSERT_EQ(tokens.size(), whole.tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        ASSERT_EQ(tokens[i]["line"], whole.positions[i].line) << i;
        ASSERT_EQ(tokens[i]["column"], whole.positions[i].column) << i;
    }

    std::string bad = source;
    bad[bad.size() - 3] = '$';
    const Outcome rejected = vmlab({"tokens", "-"}, bad);
    EXPECT_EQ(rejected.status, 1);
    EXPECT_TRUE(rejected.out.empty());
    const TokenizeResult wrong = tokenize_checked(bad);
    ASSERT_TRUE(wrong.error);
    const std::string place = "<stdin>:" + std::to_string(wrong.error->position.line) + ":" +
                              std::to_string(wrong.error->position.column) + ":";
    EXPECT_EQ(rejected.err.rfind(place, 0), 0u) << rejected.err.substr(0, 200);
}

// The high-water mark of this process's resident memory, in kB (0 where /proc is absent).
std::size_t peak_resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoul(line.substr(6));
    }
    return 0;
}

// What `vmlab SUBCOMMAND --format=json -` writes for 800,000 lines of `printint 1`, and how many
// kB more the process's peak resident memory is after it.
struct JsonOfALargeProgram {
    std::size_t bytes;
    std::size_t more_kb;
};

JsonOfALargeProgram json_of_a_large_program(const char* subcommand) {
    std::string source;
    for (int i = 0; i < 800'000; ++i)
        source += "printint 1\n";
    test_support::CountingBuffer counted;
    std::ostream out(&counted);
    std::ostringstream err;
    cli::Console console{out, err, std::string_view(source)};
    const std::vector<const char*> argv = {"vmlab", subcommand, "--format=json", "-"};
    const std::size_t before = peak_resident_kb();
    EXPECT_EQ(cli::run_command_line(static_cast<int>(argv.size()), argv.data(), console), 0)
        << err.str();
    return {counted.count, peak_resident_kb() - before};
}

// The bytecode of a large program as JSON, written an entry at a time: the peak is the
// compilation's, not that plus a JSON value of every instruction (hundreds of bytes each).
TEST(Bytecode, JsonOfALargeProgramIsWrittenAsItIsMade) {
#if VMLAB_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers' allocators hold memory of their own; the bound is the "
                    "plain build's";
#endif
    const JsonOfALargeProgram written = json_of_a_large_program("bytecode");
    // 1,600,000 entries of some 90 bytes.
    EXPECT_GT(written.bytes, 1'600'000u * 80);
    EXPECT_LT(written.more_kb, 400u * 1024) << "kB more at the peak";
}

// The syntax tree of a long program as JSON: the peak is the tree's, with no tokens spelt out
// (about 50 bytes each) and no copy of the root's list of statements on the walk's stack.
TEST(Ast, JsonOfALargeProgramIsWrittenAsItIsMade) {
#if VMLAB_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers' allocators hold memory of their own; the bound is the "
                    "plain build's";
#endif
    const JsonOfALargeProgram written = json_of_a_large_program("ast");
    // 1,600,001 nodes of some 100 bytes.
    EXPECT_GT(written.bytes, 1'600'000u * 80);
    EXPECT_LT(written.more_kb, 160u * 1024) << "kB more at the peak";
}

// Every one of the stack machine's 100,000,000 cells as JSON: about 200 MB written, in blocks,
// never built as a JSON value first (which took GBs).
TEST(State, TheWholeMemoryAsJsonIsWrittenWithoutBeingBuilt) {
    test_support::CountingBuffer counted;
    std::ostream err(&counted);
    std::ostringstream out;
    cli::Console console{out, err, std::string_view("var n n = 5 printint n")};
    const std::vector<const char*> argv = {"vmlab",    "run",        "--state", "--format=json",
                                           "--memory", "4294967295", "-"};
    const std::size_t before = peak_resident_kb();
    const int status = cli::run_command_line(static_cast<int>(argv.size()), argv.data(), console);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.str(), "5");
    // "0," or "5," for each cell but the last: the whole memory was written.
    EXPECT_GT(counted.count, 2u * 100'000'000);
    EXPECT_LT(peak_resident_kb() - before, 256u * 1024) << "kB more at the peak";
}

}  // namespace
}  // namespace vmlab
