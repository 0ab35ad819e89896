// End-to-end tests of the vmlab command line: each case runs the built program and checks its
// standard output, standard error and exit status.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "vm/engines.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "json/runs.h"
#include "support/process.h"

namespace vmlab {
namespace {

using test_support::read_file;
using test_support::vmlab;

namespace fs = std::filesystem;
using test_support::ProcessResult;
using test_support::run_process;

// Hands an argument list and a text for standard input to the built program and judges what comes
// back by exit status: 0 for a finished run, 1 for rejected input, 2 for a usage or file error, 3
// for a fault, 4 for a limit. Most cases are rows of a table run by one loop. The examples tests
// take their rows from the examples folder and its companion files, so a new example is a new
// case. Two JSON tests also call run_view in this process and hold its answer against the child's.
// first_line cuts a diagnostic down to its message, without the source line and caret.
std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Built from the source directory fixed at compile time, so the tests don't depend on the working
// directory. A directory_iterator over it neither descends into subfolders nor promises an order,
// so the loops below can't rely on which example comes first.
const fs::path examples_dir = fs::path(VMLAB_SOURCE_DIR) / "examples";

// ---- Command line ----------------------------------------------------------------------------

TEST(CommandLine, NoArgumentsPrintsUsageOnStandardErrorAndExits2) {
    const ProcessResult result = vmlab({});
    // Usage shown because nothing was asked for is an error and goes to standard error, which
    // leaves standard output empty for a pipe. Usage asked for with --help is the opposite case,
    // tested below with status 0.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Usage: vmlab"), std::string::npos) << result.err;
}

TEST(CommandLine, VersionGoesToStandardOutput) {
    const ProcessResult result = vmlab({"--version"});
    EXPECT_EQ(result.status, 0);
    // rfind with position 0 can match at the start alone, so this reads as "starts with" and
    // doesn't search the rest of the text.
    EXPECT_EQ(result.out.rfind("vmlab ", 0), 0u) << result.out;
    // The first newline is also the last character: the version is exactly one line, and that line
    // is ended.
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
    // The version of the project and the commit the build comes from (cmake/version_info.cmake;
    // tests/version_info_test.cmake covers a tarball's sources).
    EXPECT_NE(result.out.find(std::string("vmlab ") + VMLAB_VERSION + " (commit "),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("(commit unknown)"),
              fs::exists(fs::path(VMLAB_SOURCE_DIR) / ".git") ? std::string::npos : 0u)
        << result.out;
}

TEST(CommandLine, EverySubcommandHasHelpOnStandardOutput) {
    // The search includes the subcommand's own name, so a subcommand that fell back to the general
    // usage text would fail here even though it exits with 0.
    for (const char* command : {"run", "tokens", "ast", "bytecode", "sm", "reg", "si", "mem"}) {
        const ProcessResult result = vmlab({command, "--help"});
        EXPECT_EQ(result.status, 0) << command;
        EXPECT_NE(result.out.find(std::string("Usage: vmlab ") + command), std::string::npos)
            << result.out;
        EXPECT_EQ(result.err, "") << command;
    }
}

TEST(CommandLine, UsageErrorsExit2WithoutRunning) {
    // The numeric rows sit outside what the options take: the 23-digit step count doesn't fit in
    // 64 bits, and 4294967296 is 2^32, one more than 32 unsigned bits hold. --const wants an index
    // and a value around '=': `5` has no '=', `1=x` has no number, and the index in `10=1` is
    // refused.
    const std::vector<std::vector<std::string>> cases = {
        {"frobnicate", "-"},
        {"run"},
        {"run", "-", "--trce"},  // options after the operand are judged too
        {"run", "-", "-"},
        {"run", "--bogus", "-"},
        {"run", "--max-steps", "-1", "-"},
        {"run", "--max-steps", "99999999999999999999999", "-"},
        {"run", "--max-steps", "ten", "-"},
        {"run", "--memory", "4294967296", "-"},
        {"si", "--const", "10=1", "-"},
        {"si", "--const", "1=x", "-"},
        {"si", "--const", "5", "-"},
    };
    for (const auto& arguments : cases) {
        // The program on standard input is a valid one that would print 1, so the empty output
        // checked below proves that nothing ran before the arguments had been judged.
        const ProcessResult result = vmlab(arguments, "printint 1");
        EXPECT_EQ(result.status, 2) << arguments[0] << ' ' << arguments[1];
        EXPECT_EQ(result.out, "") << arguments[1];
        EXPECT_NE(result.err, "") << arguments[1];
    }
}

#ifndef _WIN32  // the port is held with POSIX sockets
// A second server on a port already served would split the connections between the two.
// vmlab-serve on its own is the server, with the same options as `vmlab serve`.
TEST(CommandLine, ServeRefusesAPortThatIsTaken) {
    // The port is left at 0 in the zeroed address, which makes bind pick a free one; getsockname
    // then writes the chosen port back into the same struct. This way the test needs no fixed port
    // that something else on the machine might hold. The socket stays open until the loop is done,
    // since closing it would free the port.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t size = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
    // sin_port is in network byte order, so it has to go through ntohs before it is printed; on a
    // little-endian machine the raw value would name another port.
    const std::string port = std::to_string(ntohs(address.sin_port));
    // The server program is expected in the same directory as vmlab itself.
    const std::string server = fs::path(VMLAB_CLI_PATH).parent_path() / "vmlab-serve";
    // One refusal is expected from three spellings: through `vmlab serve`, from the server program
    // directly, and from the server with a leading --color option, an explicit host and the port
    // joined by '='.
    const std::vector<std::vector<std::string>> commands = {
        {VMLAB_CLI_PATH, "serve", "--port", port},
        {server, "--port", port},
        {server, "--color=never", "--host", "127.0.0.1", "--port=" + port},
    };
    for (const auto& command : commands) {
        const ProcessResult result = test_support::run_process(command);
        EXPECT_EQ(result.status, 2) << command[1];
        EXPECT_NE(result.err.find("address already in use"), std::string::npos) << result.err;
    }
    ::close(holder);
}
#endif

// serve is another program (the server's libraries are loaded by it alone): its options, its
// help and its errors reach it whole through vmlab.
TEST(CommandLine, ServeHandsItsArgumentsToTheServerProgram) {
    const ProcessResult help = vmlab({"serve", "--help"}, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--port"), std::string::npos) << help.out;
    // 70000 is above 65535, the highest TCP port. The --color option stands before the subcommand
    // here, and the error must still carry no escape byte, so a choice made on vmlab's side has to
    // hold for what the server program writes.
    const ProcessResult bad_port = vmlab({"--color=never", "serve", "--port", "70000"}, "");
    EXPECT_EQ(bad_port.status, 2);
    EXPECT_NE(bad_port.err.find("--port"), std::string::npos) << bad_port.err;
    EXPECT_EQ(bad_port.err.find('\x1b'), std::string::npos) << bad_port.err;
}

TEST(CommandLine, DoubleDashEndsTheOptions) {
    const fs::path path = fs::temp_directory_path() / "--vmlab-dash.vml";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child opens it. A named stream would need a scope of its own, as in the test
    // of non-ASCII names below.
    std::ofstream(path) << "printint 8";
    const ProcessResult result = vmlab({"run", "--", path.string()});
    // Removed before the checks, so a failing expectation leaves no file behind in the temporary
    // directory.
    fs::remove(path);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "8");
}

TEST(CommandLine, UnreadableFileExits2WithPathAndReason) {
    const ProcessResult missing = vmlab({"run", "/nonexistent/prog.vml"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err,
              "vmlab: error: cannot read '/nonexistent/prog.vml': No such file or directory\n");
    // On Linux a directory can be opened for reading and fails at the first read, so this reason
    // comes from a different step than the missing file's. The path depends on the checkout, so
    // the reason alone is searched for.
    const ProcessResult directory = vmlab({"sm", VMLAB_SOURCE_DIR});
    EXPECT_EQ(directory.status, 2);
    EXPECT_NE(directory.err.find("Is a directory"), std::string::npos) << directory.err;
}

// A file name in UTF-8 beyond ASCII opens (on Windows through its wide name, as the wide
// command line gives it), and a message names it as it is.
TEST(CommandLine, FileNamesBeyondAsciiOpen) {
    // A hex escape in a literal runs on for as long as hex digits follow. Here each one is
    // followed by a backslash, `t`, `-` or `.`, which end it; a letter from a to f in that place
    // would be swallowed into the byte.
    const std::string name = "vmlab-\xc3\xa9t\xc3\xa9-\xce\xbb.vml";  // vmlab-été-λ.vml
    // A path built from a u8string is taken as UTF-8 on every platform, while one built from a
    // plain string uses the narrow encoding of the system, which on Windows need not be UTF-8. The
    // conversion further down turns the path back into UTF-8 bytes for the argument.
    const fs::path path =
        fs::temp_directory_path() / fs::path(std::u8string(name.begin(), name.end()));
    {
        std::ofstream program(path, std::ios::binary);
        program << "printint 7";
    }
    const std::u8string utf8 = path.u8string();
    const std::string given(utf8.begin(), utf8.end());
    const ProcessResult result = vmlab({"run", given});
    fs::remove(path);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "7");
    // The file is gone by now, so the same argument takes the error path, and the message must
    // repeat the name byte for byte, with no escaping of the bytes beyond ASCII.
    const ProcessResult missing = vmlab({"run", given});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("'" + given + "': No such file"), std::string::npos) << missing.err;
}

// ---- The language ----------------------------------------------------------------------------

TEST(Run, WritesExactlyWhatTheProgramPrints) {
    // Operators stand before their operands: `< 0 i` is 0 < i and `- i 1` is i - 1. The loop
    // prints for i = 3, 2, 1 and stops at 0. printint adds no separator and no newline, hence
    // "321".
    const ProcessResult result =
        vmlab({"run", "-"}, "var i i = 3 while < 0 i printint i i = - i 1");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "321");
    EXPECT_EQ(result.err, "");
}

TEST(Run, EmptyProgramRunsToItsEnd) {
    const ProcessResult result = vmlab({"run", "--state", "--memory", "2", "-"}, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    // The empty lists still print their names, with nothing after the colon, not even a space.
    // There is no variables line because the program declares none, and --memory 2 shows two
    // cells, both still zero.
    EXPECT_EQ(result.err, "status: ran-to-end\ncounter: 0\nstack:\nmemory: 0 0\n");
}

TEST(Tokens, OneTokenALineWithItsText) {
    // A number keeps the digits as written, so 007 isn't reduced to 7. Kinds that have one
    // possible spelling, such as Assignment and the parentheses, are printed without text. The
    // `==` must come out as one operator and not as two assignments.
    const ProcessResult result = vmlab({"tokens", "-"}, "var x\nx = (+ 1 007) if == x true");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "Keyword var\nLabel x\nLabel x\nAssignment\nLeftParenthesis\nOperator +\n"
              "Number 1\nNumber 007\nRightParenthesis\nKeyword if\nOperator ==\nLabel x\n"
              "Boolean true\n");
}

TEST(Ast, OneNodeALineIndentedByDepth) {
    // There are no brackets for bodies: the while takes the printint after its condition as its
    // body, hence the indentation. `== x 3` stands where a number is wanted, so the tree wraps it
    // in a Boolean node, while the And that serves as the loop's condition gets no such node.
    const ProcessResult result =
        vmlab({"ast", "-"}, "var x x = + 1 2 while and true not < x 0 printint == x 3");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "Declaration x\n"
              "Assignment x\n"
              "  Addition\n"
              "    Literal 1\n"
              "    Literal 2\n"
              "While\n"
              "  And\n"
              "    True\n"
              "    Not\n"
              "      LessThan\n"
              "        VariableValue x\n"
              "        Literal 0\n"
              "  PrintInt\n"
              "    Boolean\n"
              "      Equals\n"
              "        VariableValue x\n"
              "        Literal 3\n");
}

// Indentation stops at 32 levels: the listing of 100,000 nested ifs (800 KB) is a few MB, not
// the 20 GB that two spaces a level would make.
TEST(Ast, DeepNestingKeepsTheListingInProportion) {
    std::string source;
    for (int i = 0; i < 100'000; ++i)
        source += "if true ";
    source += "printint 1";
    const ProcessResult result = vmlab({"ast", "-"}, source);
    ASSERT_EQ(result.status, 0) << result.err;
    // One level is the 8 characters of "if true ", so size / 8 is about the number of levels and
    // the bound is 200 bytes for each: 800,010 characters of source allow 20,000,250 bytes of
    // listing.
    EXPECT_LT(result.out.size(), 200 * source.size() / 8);
    // Depth counts from 0, at two spaces a level, so depth 32 is the last to be indented in full,
    // by 64 spaces. From depth 33 on the indentation stays at 64 and the number is written out
    // instead. The last check in this test makes sure that no line goes beyond that.
    EXPECT_NE(result.out.find("\n" + std::string(64, ' ') + "[depth 33] If\n"), std::string::npos);
    EXPECT_NE(result.out.find("[depth 100000] PrintInt\n"), std::string::npos);
    EXPECT_EQ(result.out.find(std::string(65, ' ')), std::string::npos);
}

TEST(Bytecode, ListsTheFinishedCode) {
    const ProcessResult result = vmlab({"bytecode", "--bare", "-"}, "printint - 5 2");
    EXPECT_EQ(result.status, 0);
    // The left operand is pushed first, so sub computes the value below the top minus the top: 5 -
    // 2. Swapping the two pushes would change the result, not just the listing.
    EXPECT_EQ(result.out, "push 5\npush 2\nsub\nprintint\n");
}

// Each instruction's index, the place of the construct it was made for, and where a jump
// lands (a label's marker in labelled code), in aligned comment columns.
TEST(Bytecode, AnnotatesIndexSourcePlaceAndJumpDestination) {
    const std::string source = "var b\nb = 1\nif < 0 b\n  printint 10";
    const ProcessResult finished = vmlab({"bytecode", "-"}, source);
    EXPECT_EQ(finished.status, 0) << finished.err;
    // b lives in cell 1, so the first push is the value 1, placed at the literal, and the second
    // is the address, placed at the name. The condition computes b - 0 = 1; jumpleq jumps at zero
    // or less, so it falls through to push 1 and jumps to 11. There 1 is tested again and the body
    // prints 10. Had b been 0, the path would be 7, 10, 11, then 14, one past the last instruction
    // and therefore marked as the end.
    EXPECT_EQ(finished.out,
              "push 1      #  0  2:5\n"
              "push 1      #  1  2:1\n"
              "store       #  2  2:1\n"
              "push 1      #  3  3:8\n"
              "load        #  4  3:8\n"
              "push 0      #  5  3:6\n"
              "sub         #  6  3:4\n"
              "jumpleq 10  #  7  3:4   -> 10\n"
              "push 1      #  8  3:4\n"
              "jump 11     #  9  3:4   -> 11\n"
              "push 0      # 10  3:4\n"
              "jumpleq 14  # 11  3:1   -> 14 (end)\n"
              "push 10     # 12  4:12\n"
              "printint    # 13  4:3\n");
    // In labelled code the operand of a jump is a label's number and the arrow gives the index of
    // its marker. Markers take up an index of their own: two of them stand before the if's
    // jumpleq, at 10 and 12, so the jump that is instruction 11 in the finished code is 13 here.
    const ProcessResult labelled = vmlab({"bytecode", "--labels", "-"}, source);
    EXPECT_NE(labelled.out.find("jump 2        #  9  3:4   -> 12\n"), std::string::npos)
        << labelled.out;
    EXPECT_NE(labelled.out.find("jumpleq 0     # 13  3:1   -> 16\n"), std::string::npos)
        << labelled.out;
    EXPECT_NE(labelled.out.find("jumptarget 0  # 16  3:1\n"), std::string::npos) << labelled.out;
}

// The annotations are comments: the annotated listings of every example, finished and
// labelled, run step for step as their bare listings do.
TEST(Bytecode, AnnotatedListingsAssembleToTheBareProgram) {
    for (const auto& entry : fs::directory_iterator(examples_dir)) {
        if (entry.path().extension() != ".vml")
            continue;
        const std::string source = read_file(entry.path());
        for (const bool labels : {false, true}) {
            std::vector<std::string> annotated = {"bytecode"};
            if (labels)
                annotated.push_back("--labels");
            annotated.push_back("-");
            std::vector<std::string> bare = annotated;
            // Inserted right after the subcommand, which must stay first: `bytecode --bare
            // --labels -`. The two listings then differ in their annotations alone.
            bare.insert(bare.begin() + 1, "--bare");
            // The step limit keeps the traces of long examples short. It also means that a run may
            // end with status 4, so the two statuses are compared with each other and not with 0.
            std::vector<std::string> sm = {"sm", "--trace", "--max-steps", "2000", "-"};
            if (labels)
                sm.insert(sm.begin() + 1, "--resolve-labels");
            const ProcessResult from_annotated = vmlab(sm, vmlab(annotated, source).out);
            const ProcessResult from_bare = vmlab(sm, vmlab(bare, source).out);
            EXPECT_EQ(from_annotated.status, from_bare.status) << entry.path();
            EXPECT_EQ(from_annotated.out, from_bare.out) << entry.path();
            // The same steps; a step limit's message quotes each its own listing line.
            const auto trace = [](const std::string& err) {
                // When no message was written, find returns npos and substr keeps the whole text,
                // so a run that ended normally is compared in full.
                return err.substr(0, err.find("<stdin>:"));
            };
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print both traces, thousands of
            // lines, when they differ.
            EXPECT_TRUE(trace(from_annotated.err) == trace(from_bare.err))
                << entry.path() << " labels " << labels;
        }
    }
}

TEST(Bytecode, LabelsShowsTheMarkersBeforeResolution) {
    const ProcessResult labelled =
        vmlab({"bytecode", "--labels", "--bare", "-"}, "if false printint 3");
    const ProcessResult finished = vmlab({"bytecode", "-"}, "if false printint 3");
    ASSERT_EQ(labelled.status, 0);
    EXPECT_NE(labelled.out.find("jumptarget 0\n"), std::string::npos) << labelled.out;
    // Resolution drops the markers, so none may be left in the finished listing, while the same
    // program shows one before resolution.
    EXPECT_EQ(finished.out.find("jumptarget"), std::string::npos) << finished.out;

    // The labelled listing runs once its labels are resolved.
    const ProcessResult resolved =
        vmlab({"sm", "--resolve-labels", "-"},
              vmlab({"bytecode", "--labels", "-"}, "if true printint 3").out);
    EXPECT_EQ(resolved.status, 0) << resolved.err;
    // This listing comes from `if true`, not from the `if false` above, so the body runs and the
    // printed 3 shows that the jumps around it were resolved to the right places.
    EXPECT_EQ(resolved.out, "3");
}

TEST(Bytecode, RoundTripsThroughSm) {
    for (const auto& entry : fs::directory_iterator(examples_dir)) {
        if (entry.path().extension() != ".vml")
            continue;
        const std::string source = read_file(entry.path());
        const ProcessResult listing = vmlab({"bytecode", "-"}, source);
        // An assertion and not an expectation, because without a listing there is nothing to
        // assemble. It ends the whole test at the first example that doesn't compile.
        ASSERT_EQ(listing.status, 0) << entry.path() << listing.err;
        // --verify asks for more than that the listing runs: the stack depth must agree wherever
        // paths meet and be zero at the end, which the compiler's own code has to satisfy. No step
        // limit is given here, so a .vml example has to end by itself.
        const ProcessResult assembled = vmlab({"sm", "--verify", "-"}, listing.out);
        EXPECT_EQ(assembled.status, 0) << entry.path() << assembled.err;
        EXPECT_EQ(assembled.out, vmlab({"run", "-"}, source).out) << entry.path();
    }
}

TEST(Sm, RejectsJumpsOutOfTheProgramAndVerifiesStackDepthOnRequest) {
    // The listing has two instructions, since the comment and the blank line don't count, yet
    // targets 0 to 2 are allowed: 2 is one past the end, where a jump simply ends the run. The
    // position does count those lines, and it points at the command after its two spaces of
    // indentation.
    const ProcessResult out_of_range = vmlab({"sm", "-"}, "push 1\n# skip\n\n  jump 7\n");
    EXPECT_EQ(out_of_range.status, 1);
    EXPECT_EQ(out_of_range.out, "");
    EXPECT_EQ(first_line(out_of_range.err),
              "<stdin>:4:3: error: jump target 7 outside the program (0 to 2)");
    // Leaving a value behind is legal for a hand-written listing, and only --verify objects.
    const std::string leftover = "push 1\npush 2\nadd\n";
    EXPECT_EQ(vmlab({"sm", "-"}, leftover).status, 0);
    const ProcessResult verified = vmlab({"sm", "--verify", "-"}, leftover);
    EXPECT_EQ(verified.status, 1);
    EXPECT_EQ(first_line(verified.err),
              "<stdin>:3:1: error: program ends with 1 value on the stack");
    // Positions survive label resolution, which drops the markers' lines.
    const ProcessResult resolved =
        vmlab({"sm", "--resolve-labels", "--verify", "-"}, "jumptarget 0\npush 1\njump 0\n");
    EXPECT_EQ(resolved.status, 1);
    EXPECT_EQ(first_line(resolved.err),
              "<stdin>:2:1: error: reached with stack depth 0 and with 1");
}

// With --unchecked-jumps a jump out of the program is run, and ends the run where it lands
// (the counter says where), on every engine alike; a taken jump only, so a jumpleq that falls
// through goes on.
TEST(Sm, UncheckedJumpsOutOfTheProgramEndTheRunWhereTheyLand) {
    struct Case {
        std::string listing;
        std::string out;
        std::string counter;
    };
    // The rows include both ends of the 32-bit range, so an engine that turns a target into an
    // address or an offset must not wrap it. In the fifth row 1 is greater than zero, so jumpleq
    // -5 isn't taken, 2 is printed and the run ends at 4, the size of the program.
    const std::vector<Case> cases = {
        {"push 1\nprintint\njump 100\npush 2\nprintint\n", "1", "counter: 100"},
        {"push 3\nprintint\njump -1\npush 2\nprintint\n", "3", "counter: -1"},
        {"push 0\njumpleq 2147483647\npush 2\nprintint\n", "", "counter: 2147483647"},
        {"push 0\njumpleq -2147483648\npush 2\nprintint\n", "", "counter: -2147483648"},
        {"push 1\njumpleq -5\npush 2\nprintint\n", "2", "counter: 4"},
        {"push 5\nprintint\njump 3\n", "5", "counter: 3"},  // just past the end
    };
    std::vector<std::string> engines = {"reference", "fast"};
    if (VMLAB_HAVE_JIT)
        engines.push_back("jit");
    for (const Case& c : cases) {
        for (const std::string& engine : engines) {
            const ProcessResult result =
                vmlab({"sm", "--unchecked-jumps", "--state", "--engine=" + engine, "-"}, c.listing);
            EXPECT_EQ(result.status, 0) << engine << ": " << c.listing << result.err;
            EXPECT_EQ(result.out, c.out) << engine << ": " << c.listing;
            EXPECT_NE(result.err.find("status: ran-to-end\n" + c.counter + "\n"), std::string::npos)
                << engine << ": " << c.listing << result.err;
        }
        // Without the option these listings are rejected before they run. The check looks at the
        // target and not at whether the jump would be taken, so the row that falls through is
        // rejected too. The row with target 3 is left out because 3 equals its program's length
        // and is a legal target.
        if (c.counter != "counter: 3") {
            EXPECT_EQ(vmlab({"sm", "-"}, c.listing).status, 1) << c.listing;
        }
    }
}

// The input is cut off while it is read, from a pipe as from an endless device, before it can
// take the machine's memory.
TEST(Input, LargerThanTheLimitIsRejectedWhileReading) {
    // The first 1000 bytes are nothing but spaces, which would make a valid empty program. The
    // input must be refused as a whole and not cut at the limit and run.
    const ProcessResult piped =
        vmlab({"run", "--max-input", "1000", "-"}, std::string(5000, ' ') + "printint 1");
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err, "<stdin>: error: input larger than 1000 bytes\n");

#ifndef _WIN32  // Windows has no endless device
    // No --max-input is given, so the default applies: 67108864 bytes, which is 64 * 1024 * 1024.
    const ProcessResult endless = vmlab({"tokens", "/dev/zero"});
    EXPECT_EQ(endless.status, 1);
    EXPECT_EQ(endless.err, "/dev/zero: error: input larger than 67108864 bytes\n");
#endif
}

TEST(Run, EveryEngineGivesTheSameOutputAndState) {
    std::vector<std::string> engines = {"fast"};
    if (VMLAB_HAVE_JIT)
        engines.push_back("jit");
    for (const auto& entry : fs::directory_iterator(examples_dir)) {
        if (entry.path().extension() != ".vml")
            continue;
        const std::string file = entry.path().string();
        // The reference engine runs once for each example, and the others must match its standard
        // error as well as its output, so the status, counter, stack, memory and variables all
        // have to agree.
        const ProcessResult reference = vmlab({"run", "--state", "--engine", "reference", file});
        for (const std::string& engine : engines) {
            const ProcessResult other = vmlab({"run", "--state", "--engine=" + engine, file});
            // Status 0 is asked of the other engines, so a .vml example that stops early or faults
            // doesn't fit this test.
            EXPECT_EQ(other.status, 0) << file << " on " << engine;
            EXPECT_EQ(other.out, reference.out) << file << " on " << engine;
            EXPECT_EQ(other.err, reference.err) << file << " on " << engine;
        }
    }
    // The jump skips push 1 and lands on store, which takes a value and an address but finds the
    // single value 4. The engines must fault at the same instruction and leave the same state,
    // stack and counter included, because the whole of standard error is compared.
    const std::string faulting = "push 4\njump 3\npush 1\nstore\nadd\n";
    const std::string reference = vmlab({"sm", "--state", "--engine=reference", "-"}, faulting).err;
    for (const std::string& engine : engines)
        EXPECT_EQ(vmlab({"sm", "--state", "--engine=" + engine, "-"}, faulting).err, reference);
    EXPECT_EQ(vmlab({"run", "--engine=quick", "-"}, "printint 1").status, 2);
}

TEST(Run, UndeclaredUseCompilesWithAWarningPerUse) {
    const ProcessResult result = vmlab({"run", "-"}, "x = 4\nprintint x\nvar y printint y");
    EXPECT_EQ(result.status, 0);
    // The 4 is x, which gets a cell although it was never declared, and the 0 is y, which was
    // declared but never assigned. Warnings go to standard error and leave the status at 0. Each
    // use warns by itself, the assignment as well as the read.
    EXPECT_EQ(result.out, "40");
    EXPECT_EQ(result.err,
              "<stdin>:1:1: warning: 'x' is used but never declared\n"
              "x = 4\n"
              "^\n"
              "<stdin>:2:10: warning: 'x' is used but never declared\n"
              "printint x\n"
              "         ^\n");
}

TEST(Run, UseBeforeALaterDeclarationIsNamedSo) {
    const ProcessResult result = vmlab({"run", "-"}, "printint x var x");
    EXPECT_EQ(result.status, 0);
    // The declaration does exist further on, so the wording differs from that for a name with no
    // declaration at all. The program still runs, as with the other warning.
    EXPECT_EQ(first_line(result.err), "<stdin>:1:10: warning: 'x' is used before its declaration");
}

// Each `==` compiles its operands twice, so a short text can need more code than the limit
// allows: the program is refused before its code is built, as a run limit (exit status 4), at
// the statement whose code passes the limit.
TEST(CodeLimit, RefusesCodeThatWouldPassItBeforeBuildingIt) {
    // Builds a prefix expression with depth operators and one more operand: depth 2 gives
    // `printint == == 1 1 1`. Nesting sits in the first operand, and since each level doubles the
    // code below it, depth 40 is about 120 bytes of text.
    const auto nested_equals = [](int depth) {
        std::string source = "printint";
        for (int i = 0; i < depth; ++i)
            source += " ==";
        for (int i = 0; i <= depth; ++i)
            source += " 1";
        return source;
    };
    struct Case {
        std::vector<std::string> arguments;  // before the operand "-"
        std::string source;
        int status;
        std::string error;  // the start of standard error
    };
    const std::vector<Case> cases = {
        // 2^40 instructions: far past the default.
        {{"run"}, nested_equals(40), 4, "<stdin>:1:1: error: program too large"},
        {{"bytecode", "--bare"}, "printint 1\n" + nested_equals(40), 4, "<stdin>:2:1: error"},
        // 17 levels in 100 bytes make 3 M instructions: within the default, not within a lower
        // limit, and refused without building them.
        {{"bytecode", "--max-code", "1000000"}, nested_equals(17), 4, "<stdin>:1:1: error"},
        // The limit counts finished instructions: printint 1 is two.
        {{"run", "--max-code", "4"}, "printint 1\nprintint 2", 0, ""},
        {{"run", "--max-code", "3"}, "printint 1\nprintint 2", 4, "<stdin>:2:1: error"},
        {{"run", "--max-code", "2000"}, nested_equals(5), 0, ""},
        {{"run", "--max-code", "-1"}, "printint 1", 2, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("-");
        const ProcessResult result = vmlab(arguments, c.source);
        EXPECT_EQ(result.status, c.status) << c.source << "\n" << result.err;
        // Compares just as many characters as the row gives, so an empty string matches whatever
        // was written. The --max-code -1 row uses that: its status of 2 is what counts.
        EXPECT_EQ(result.err.substr(0, c.error.size()), c.error) << result.err;
        if (c.status == 4) {
            // Even the row whose first statement is a plain printint 1 must print nothing, because
            // the whole program is refused before a part of it runs.
            EXPECT_EQ(result.out, "");
            EXPECT_NE(result.err.find("--max-code"), std::string::npos) << result.err;
        }
    }
}

// ---- Input errors ----------------------------------------------------------------------------

struct InputErrorCase {
    std::vector<std::string> arguments;  // before the operand "-"
    std::string input;
    std::string message;  // the first line of standard error
    std::string caret;    // the third line
};

TEST(InputErrors, ReportFileLineColumnSourceLineAndCaretAndExit1) {
    // The caret line has one character fewer than the column before its '^'. A tab counts as one
    // column and is copied into the caret line, so the caret stands right at any tab width: in the
    // row with the unclosed parenthesis, a tab and 11 spaces lead to column 13. For a missing
    // operand after push, the place is the column just after the word, not the comment that
    // follows it.
    const std::vector<InputErrorCase> cases = {
        {{"run"}, "printint 3 > 2", "<stdin>:1:12: error: illegal character '>'", "           ^"},
        {{"tokens"}, "var x\n  x = $", "<stdin>:2:7: error: illegal character '$'", "      ^"},
        {{"ast"},
         "var x\n\n( printint 1 printint 2",
         "<stdin>:3:14: error: expected ')' but found 'printint'",
         "             ^"},
        {{"run"}, "x 5", "<stdin>:1:3: error: expected '=' after 'x' but found '5'", "  ^"},
        {{"run"},
         "var 5",
         "<stdin>:1:5: error: expected a variable name after 'var' but found '5'",
         "    ^"},
        {{"bytecode"},
         "printint\n  99999999999",
         "<stdin>:2:3: error: number 99999999999 is out of range (0 to 2147483647)",
         "  ^"},
        {{"run"},
         "\tprintint (1",
         "<stdin>:1:13: error: unexpected end of input after '1'",
         "\t           ^"},
        {{"sm"}, "push 1\n\n  pusj 3", "<stdin>:3:3: error: unknown instruction 'pusj'", "  ^"},
        {{"sm"},
         "push # no value",
         "<stdin>:1:5: error: expected a number after 'push' but found the end of the line",
         "    ^"},
        {{"sm"}, "drop 3", "<stdin>:1:6: error: unexpected '3' after 'drop'", "     ^"},
        {{"sm"},
         "jump 1x",
         "<stdin>:1:6: error: expected a number after 'jump' but found '1x'",
         "     ^"},
        {{"sm"},
         "push 2147483648",
         "<stdin>:1:6: error: number 2147483648 is out of range (-2147483648 to 2147483647)",
         "     ^"},
        {{"reg"},
         "r_inc 0\nr_const 5 1",
         "<stdin>:2:9: error: register 5 is out of range (0 to 4)",
         "        ^"},
        {{"reg", "--inlined"},
         "jump 128",
         "<stdin>:1:6: error: jump target 128 is out of range (0 to 127)",
         "     ^"},
        {{"si"},
         "const 0; jumpgz 16;",
         "<stdin>:1:17: error: jump target 16 is out of range (0 to 15)",
         "                ^"},
        {{"mem"}, "1 2\n  x", "<stdin>:2:3: error: expected a number but found 'x'", "  ^"},
    };
    for (const InputErrorCase& test : cases) {
        std::vector<std::string> arguments = test.arguments;
        arguments.push_back("-");
        const ProcessResult result = vmlab(arguments, test.input);
        EXPECT_EQ(result.status, 1) << test.input;
        EXPECT_EQ(result.out, "") << test.input;
        std::istringstream lines(result.err);
        std::string message, source_line, caret;
        std::getline(lines, message);
        // Read to get past the second line, the quoted source. The rows don't check it, so a wrong
        // quote would go unnoticed here; the tests that compare whole messages cover it.
        std::getline(lines, source_line);
        std::getline(lines, caret);
        EXPECT_EQ(message, test.message) << test.input;
        EXPECT_EQ(caret, test.caret) << test.input;
    }
}

TEST(InputErrors, NamesTheFileAndShowsAWindowOfALongLine) {
    const fs::path path = fs::temp_directory_path() / "vmlab-long-line.vml";
    std::ofstream(path) << "printint" << std::string(1000, ' ') << "1 }";
    const ProcessResult result = vmlab({"run", path.string()});
    fs::remove(path);
    EXPECT_EQ(result.status, 1);
    // The brace stands after the 8 letters of printint, 1000 spaces, the 1 and a space: 8 + 1000 +
    // 2 + 1 = 1011. The column refers to the full line even though a part of it is shown.
    EXPECT_EQ(first_line(result.err), path.string() + ":1:1011: error: illegal character '}'");
    // The line alone has 1011 characters, so staying under 400 with the path and the message
    // included shows that it was cut to a window.
    EXPECT_LT(result.err.size(), 400u) << result.err;
}

TEST(InputErrors, ControlBytesNeverReachTheTerminal) {
    // An escape sequence in the input is shown escaped in the message and as '?' in the
    // source line, which keeps the caret under its column.
    const ProcessResult result = vmlab({"run", "-"}, "printint 1\x1b[31m");
    EXPECT_EQ(result.status, 1);
    // The message spells the byte out in four characters, while the source line puts a single '?'
    // in its place. Had the source line used the long form too, the caret would no longer stand
    // under column 11.
    EXPECT_EQ(result.err,
              "<stdin>:1:11: error: illegal character '\\x1B'\nprintint 1?[31m\n          ^\n");
    // A byte above 0x7F that isn't valid UTF-8 on its own is escaped in the same way, and the 500
    // letters behind it check that a long word is cut short in the message, which must stay under
    // 260 characters.
    const ProcessResult image = vmlab({"mem", "-"}, "1 2\n\x07\x80" + std::string(500, 'z'));
    EXPECT_EQ(image.status, 1);
    const std::string message = first_line(image.err);
    EXPECT_EQ(message.rfind("<stdin>:2:1: error: expected a number but found '\\x07\\x80zz", 0), 0u)
        << message;
    EXPECT_LT(message.size(), 260u);
}

TEST(InputErrors, DeepNestingIsAnErrorNotACrash) {
    // 100,000 parentheses with nothing inside would exhaust the native stack if each level took a
    // large frame without a limit. The input is also incomplete, so status 1 is right whichever of
    // the two errors is found first; a crash would give a different status.
    const ProcessResult result = vmlab({"run", "-"}, "printint " + std::string(100000, '('));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
}

// ---- Runs that stop early --------------------------------------------------------------------

// A fault points at the place in the input that the faulting instruction came from: the
// command of an assembly, the word of an image. (Compiled code does not fault; its step limit
// is placed the same way.)
TEST(Faults, NameTheFaultAndTheInstructionAtItsPlaceAndExit3) {
    struct FaultCase {
        std::vector<std::string> arguments;
        std::string input;
        std::string message;
    };
    const std::vector<FaultCase> cases = {
        {{"sm"},
         "push 1\nprintint\n  drop",
         "<stdin>:3:3: runtime error: 'drop' at instruction 2 needs 1 value but the stack holds "
         "none (STACK_POP_FROM_EMPTY)\n"
         "  drop\n"
         "  ^"},
        {{"sm"},
         "# comment\npush -1\n\nload",
         "<stdin>:4:1: runtime error: 'load' at instruction 1 reads address -1, outside the "
         "memory's 0 to 99999999 (MEMORY_OUT_OF_BOUNDS)\nload\n^"},
        {{"sm", "--resolve-labels"},
         "jumptarget 0\npush -1\nload",
         "<stdin>:3:1: runtime error: 'load' at instruction 1 reads address -1, outside the "
         "memory's 0 to 99999999 (MEMORY_OUT_OF_BOUNDS)\nload\n^"},
        {{"reg"},
         "r_const 0 -1\nr_load 1 0",
         "<stdin>:2:1: runtime error: 'r_load' at instruction 1 reads address -1, outside the "
         "memory's 0 to 99999999 (MEMORY_OUT_OF_BOUNDS)\n"
         "r_load 1 0\n^"},
        {{"reg", "--inlined"},
         "r_const 0 -1\nr_load 1 0",
         "<stdin>:2:1: runtime error: 'r_load' at instruction 1 reads address -1, outside the "
         "memory's 0 to 99999999 (MEMORY_OUT_OF_BOUNDS)\n"
         "r_load 1 0\n^"},
        {{"si", "--const", "0=-5"},
         "const 0; move 1 0; load;",
         "<stdin>:1:20: runtime error: 'load' at instruction 2 reads address -5, outside the "
         "memory's 0 to 99999999 (MEMORY_OUT_OF_BOUNDS)\n"
         "const 0; move 1 0; load;\n"
         "                   ^"},
        {{"mem"},
         "1 -5 0 0",
         "<stdin>:1:1: runtime error: 'add' at instruction 0 reads address -5, outside the "
         "memory's 0 to 99999999 (MEMORY_OUT_OF_BOUNDS)\n1 -5 0 0\n^"},
    };
    for (const FaultCase& test : cases) {
        std::vector<std::string> arguments = test.arguments;
        arguments.push_back("-");
        const ProcessResult result = vmlab(arguments, test.input);
        EXPECT_EQ(result.status, 3) << test.input;
        // The whole of standard error is compared, so a fault without --state writes its message,
        // the source line and the caret and nothing after them.
        EXPECT_EQ(result.err, test.message + "\n") << test.input;
    }
    // What ran before the fault was written.
    EXPECT_EQ(vmlab({"sm", "-"}, "push 1\nprintint\ndrop").out, "1");
}

TEST(StepLimit, CountsExecutedInstructionsExactly) {
    // printint + 1 2 is four instructions.
    const ProcessResult enough = vmlab({"run", "--max-steps", "4", "-"}, "printint + 1 2");
    // The four instructions use up the limit of 4 exactly, and the program ends there as a normal
    // run. The limit is reported when a further instruction is still waiting, as with 3 below,
    // where indices 0 to 2 have run and printint at 3 has not.
    EXPECT_EQ(enough.status, 0);
    EXPECT_EQ(enough.out, "3");
    const ProcessResult short_by_one = vmlab({"run", "--max-steps", "3", "-"}, "printint + 1 2");
    EXPECT_EQ(short_by_one.status, 4);
    EXPECT_EQ(short_by_one.out, "");
    // Instruction 3 is the printint, the statement's own code.
    EXPECT_EQ(short_by_one.err,
              "<stdin>:1:1: error: step limit of 3 instructions reached at instruction 3\n"
              "printint + 1 2\n"
              "^\n");
}

TEST(StepLimit, StopsEveryMachinesEndlessLoop) {
    // The rows without --max-steps would never end. The register rows load 1 and jump back to 0
    // while the register is greater than zero; the `si` row takes its 1 from --const, and its
    // jumpgz needs the test before it, which sets the result it looks at.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"run"}, "while true printint 1"},
        {{"sm"}, "jump 0"},
        {{"reg"}, "r_const 0 1\nr_jumpgz 0 0"},
        {{"reg", "--inlined"}, "r_const 0 1\nr_jumpgz 0 0"},
        {{"si", "--const", "0=1"}, "const 0; test; jumpgz 0;"},
        {{"mem"}, "3 3 0"},
    };
    for (const auto& [options, input] : cases) {
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"--max-steps", "1000", "-"});
        const ProcessResult result = vmlab(arguments, input);
        EXPECT_EQ(result.status, 4) << input;
    }
}

// ---- Trace and state -------------------------------------------------------------------------

TEST(Trace, OneLinePerInstructionWithTheStackAfterIt) {
    const ProcessResult result = vmlab({"run", "--trace", "-"}, "printint + 1 2");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "3");
    // The stack is shown as it is after the instruction, with its top on the right: add has
    // already replaced 1 and 2 by 3. Standard output gets just the 3, so a trace never mixes with
    // what the program prints.
    EXPECT_EQ(result.err,
              "0: push 1 | stack: 1\n"
              "1: push 2 | stack: 1 2\n"
              "2: add | stack: 3\n"
              "3: printint | stack:\n");
}

TEST(Trace, ShowsOnlyTheTopOfADeepStack) {
    std::string listing;
    for (int i = 1; i <= 10; ++i)
        listing += "push " + std::to_string(i) + "\n";
    const ProcessResult result = vmlab({"sm", "--trace", "-"}, listing);
    // Eight values are shown and the rest becomes an ellipsis: of the values 1 to 10, the line
    // keeps 3 to 10. Without such a cut, the trace of a program that keeps pushing would grow with
    // the square of its steps.
    EXPECT_NE(result.err.find("9: push 10 | stack: ... 3 4 5 6 7 8 9 10\n"), std::string::npos)
        << result.err;
}

TEST(Trace, RegisterMachinesShowRegistersAndStack) {
    const ProcessResult reg = vmlab({"reg", "--trace", "-"}, "r_const 1 7\nr_push 1");
    EXPECT_EQ(reg.err,
              "0: r_const 1 7 | registers: 0 7 0 0 0 | stack:\n"
              "1: r_push 1 | registers: 0 7 0 0 0 | stack: 7\n");
    // --const 3=9 fills slot 3 of the constants and `const 3` brings it into register 0. test then
    // copies that register into test_result, which is still 0 on the first line.
    const ProcessResult si = vmlab({"si", "--trace", "--const", "3=9", "-"}, "const 3; test;");
    EXPECT_EQ(si.err,
              "0: const 3 | registers: 9 0 0 0 | test_result: 0\n"
              "1: test | registers: 9 0 0 0 | test_result: 9\n");
    // The image is program and data in one: the cells 0 to 3 are the add, cell 4 is the halt, and
    // cells 5 and 6 hold 20 and 22. Their sum goes to cell 7, just past the image, and the trace
    // shows the cell that changed. The halt changes none, so its line ends after the name.
    const ProcessResult mem = vmlab({"mem", "--trace", "-"}, "1 5 6 7 4 20 22");
    EXPECT_EQ(mem.err, "0: add 5 6 7 | M[7]: 42\n4: halt\n");
}

TEST(State, ShowsHowTheRunEndedForEachMachine) {
    struct StateCase {
        std::vector<std::string> arguments;
        std::string input;
        int status;
        std::string state;
    };
    // Most machines leave the counter one past the last instruction run: a halt at index 1 ends
    // with counter 2. The memory machine stays on its halt, so the last row ends with 4, the
    // halt's own address. The inlined register machine has no counter line at all. In the first
    // row `x@1=7` names the variable, its cell and its value, which is the second of the three
    // memory cells.
    const std::vector<StateCase> cases = {
        {{"run", "--memory", "3"},
         "var x x = 7",
         0,
         "status: ran-to-end\ncounter: 3\nstack:\nmemory: 0 7 0\nvariables: x@1=7\n"},
        {{"sm", "--memory", "1"},
         "push 5\nhalt\npush 6",
         0,
         "status: halted\ncounter: 2\nstack: 5\nmemory: 0\n"},
        {{"sm", "--memory", "0"},
         "push 9\nswap\nadd",
         3,
         "status: fault STACK_POP_FROM_EMPTY\ncounter: 3\nstack: 9\nmemory:\n"},
        {{"sm", "--max-steps", "2", "--memory", "0"},
         "push 1\npush 2\npush 3",
         4,
         "status: step-limit\ncounter: 2\nstack: 1 2\nmemory:\n"},
        {{"reg", "--memory", "2"},
         "r_const 0 1\nr_const 4 3\nr_store 0 4\nr_push 4\nhalt",
         0,
         "status: halted\ncounter: 5\nregisters: 1 0 0 0 3\nstack: 3\nmemory: 0 3\n"},
        {{"reg", "--inlined", "--memory", "2"},
         "r_const 0 1\nr_const 4 3\nr_store 0 4\nhalt",
         0,
         "status: halted\nregisters: 1 0 0 0 3\nstack:\nmemory: 0 3\n"},
        {{"si", "--const", "0=4", "--memory", "1"},
         "const 0; test; halt;",
         0,
         "status: halted\ncounter: 3\nregisters: 4 0 0 0\ntest_result: 4\nmemory: 0\n"},
        {{"mem", "--memory", "8"},
         "1 5 6 7 4 20 22",
         0,
         "status: halted\ncounter: 4\nmemory: 1 5 6 7 4 20 22 42\n"},
    };
    for (const StateCase& test : cases) {
        std::vector<std::string> arguments = test.arguments;
        // Goes after the subcommand and before the row's own options, since the first word has to
        // stay the subcommand.
        arguments.insert(arguments.begin() + 1, "--state");
        arguments.push_back("-");
        const ProcessResult result = vmlab(arguments, test.input);
        EXPECT_EQ(result.status, test.status) << test.input;
        // The state follows the fault or step-limit message, when there is one.
        const std::string& err = result.err;
        // Without this assertion a shorter text would make the subtraction below wrap around, and
        // substr would throw instead of showing what was written.
        ASSERT_GE(err.size(), test.state.size()) << err;
        EXPECT_EQ(err.substr(err.size() - test.state.size()), test.state) << test.input;
    }
}

// ---- JSON views -----------------------------------------------------------------------------

using nlohmann::json;

// Each JSON line of a text (the trace and the state: one object a line).
std::vector<json> json_lines(const std::string& text) {
    // A line that isn't JSON makes parse throw, which fails the test that called. The newline at
    // the end of the text doesn't produce an extra empty line, because getline stops there.
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(json::parse(line));
    return lines;
}

TEST(JsonFormat, ListingsAreTheDocumentedViewsWithPositions) {
    const std::string source = "var n\nprintint n";
    const ProcessResult tokens = vmlab({"tokens", "--format=json", "-"}, source);
    ASSERT_EQ(tokens.status, 0) << tokens.err;
    const json token_list = json::parse(tokens.out);
    ASSERT_EQ(token_list.size(), 4u);
    // Compared as a whole object, so a field added to the tokens' view has to be added here too.
    EXPECT_EQ(token_list[2],
              json({{"kind", "Keyword"}, {"text", "printint"}, {"line", 2}, {"column", 1}}));

    // The tree is a flat list in preorder; every node has its span, children by index.
    const json tree = json::parse(vmlab({"ast", "--format", "json", "-"}, source).out);
    ASSERT_EQ(tree.size(), 5u);  // list, var, n, printint, n
    EXPECT_EQ(tree[0]["kind"], "StatementList");
    EXPECT_EQ(tree[0]["parent"], nullptr);
    // Children are positions in the flat list. Preorder puts each declaration's name right after
    // it, so the statements are at 1 and 3, with the declared n at 2 and the printed n at 4.
    EXPECT_EQ(tree[0]["children"], json({1, 3}));
    // The end of a span is exclusive: `printint n` covers columns 1 to 10 and ends at 11.
    EXPECT_EQ(tree[3],
              json({{"kind", "PrintInt"},
                    {"label", "printint"},
                    {"span", {{"line", 2}, {"column", 1}, {"end_line", 2}, {"end_column", 11}}},
                    {"parent", 0},
                    {"children", {4}}}));
    EXPECT_EQ(tree[4]["span"]["column"], 10);

    const json code = json::parse(vmlab({"bytecode", "--format=json", "-"}, source).out);
    ASSERT_EQ(code.size(), 3u);
    EXPECT_EQ(code[2]["text"], "printint");
    EXPECT_EQ(code[2]["line"], 2);
    const json labelled = json::parse(
        vmlab({"bytecode", "--labels", "--format=json", "-"}, "if true printint 1").out);
    // The body of an if that ends the program is followed by the marker its false branch jumps to.
    // Here a label has an entry of its own in the list, where the finished code has none.
    EXPECT_EQ(labelled.back()["op"], "jumptarget");

    // A rejected program writes nothing on standard output, whatever the format.
    const ProcessResult rejected = vmlab({"tokens", "--format=json", "-"}, "printint @");
    EXPECT_EQ(rejected.status, 1);
    EXPECT_EQ(rejected.out, "");
    // The same source was accepted as JSON above, so status 2 comes from the unknown format and
    // not from the program.
    EXPECT_EQ(vmlab({"ast", "--format=xml", "-"}, source).status, 2);
}

TEST(JsonFormat, ADeepTreeIsWrittenInSpaceLinearInTheProgram) {
    // 10^5 nested `if`s: one node a line, so the output grows with the program and not with
    // the square of its depth, and nothing recurses on the native stack.
    const auto nested_ifs = [](int depth) {
        std::string source;
        for (int i = 0; i < depth; ++i)
            source += "if true\n";
        return source + "printint 1\n";
    };
    std::size_t small_size = 0;
    // The order matters: the shallow tree runs first and sets small_size, which the deep one is
    // then measured against.
    for (const int depth : {1000, 100000}) {
        const ProcessResult result = vmlab({"ast", "--format=json", "-"}, nested_ifs(depth));
        ASSERT_EQ(result.status, 0) << depth << ": " << result.err.substr(0, 200);
        const json tree = json::parse(result.out);
        // Each if: the node, its condition and its body's list; then printint and its literal.
        ASSERT_EQ(tree.size(), 1 + 3 * static_cast<std::size_t>(depth) + 2);
        EXPECT_EQ(tree.back()["span"]["line"], depth + 1);
        if (depth == 1000)
            small_size = result.out.size();
        else
            EXPECT_LT(result.out.size(), 150 * small_size);
    }
}

TEST(JsonFormat, TraceIsOneStepALineAndStateTheEndStateOfARun) {
    const ProcessResult run =
        vmlab({"run", "--trace", "--state", "--memory", "2", "--format=json", "-"},
              "var n n = 7 printint n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "7");
    const std::vector<json> lines = json_lines(run.err);
    // The six steps are push 7, push 1 and store for the assignment, then push 1, load and
    // printint.
    ASSERT_EQ(lines.size(), 7u);  // six steps, then the state
    EXPECT_EQ(lines[0], json({{"step", 0},
                              {"counter", 0},
                              {"instruction", "push 7"},
                              {"stack", {7}},
                              {"depth", 1}}));
    // A field that doesn't apply is written as null or as an empty array and not left out, so a
    // reader can count on finding it. The memory has the two cells --memory asked for, with n in
    // cell 1.
    EXPECT_EQ(lines[6], json({{"status", "ran-to-end"},
                              {"counter", 6},
                              {"halted", false},
                              {"fault", nullptr},
                              {"stack", json::array()},
                              {"memory", {0, 7}},
                              {"variables", {{{"name", "n"}, {"cell", 1}, {"value", 7}}}}}));

    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        json last_step;
        json state;
    };
    // The step that faults is traced as well: the second drop is step 2, and the state names it in
    // fault_at while its counter is already 3. The inlined machine has null for its counter. In
    // the last row 20 + 22 is stored over cell 0, the add's own first word; the trace gives that
    // as address and value, 0 and 42, while the state's memory is the list of cells, here one.
    const std::vector<Case> cases = {
        {{"sm"},
         "push 1\ndrop\ndrop",
         {{"step", 2},
          {"counter", 2},
          {"instruction", "drop"},
          {"stack", json::array()},
          {"depth", 0}},
         {{"status", "fault"},
          {"counter", 3},
          {"halted", false},
          {"fault", "STACK_POP_FROM_EMPTY"},
          {"fault_at", 2},
          {"stack", json::array()},
          {"memory", {0}}}},
        {{"reg", "--inlined"},
         "r_const 1 7\nhalt",
         {{"step", 1},
          {"counter", 1},
          {"instruction", "halt"},
          {"registers", {0, 7, 0, 0, 0}},
          {"stack", json::array()},
          {"depth", 0}},
         {{"status", "halted"},
          {"counter", nullptr},
          {"halted", true},
          {"fault", nullptr},
          {"registers", {0, 7, 0, 0, 0}},
          {"stack", json::array()},
          {"memory", {0}}}},
        {{"si", "--const", "0=4"},
         "const 0; test;",
         {{"step", 1},
          {"counter", 1},
          {"instruction", "test"},
          {"registers", {4, 0, 0, 0}},
          {"test_result", 4}},
         {{"status", "ran-to-end"},
          {"counter", 2},
          {"halted", false},
          {"fault", nullptr},
          {"registers", {4, 0, 0, 0}},
          {"test_result", 4},
          {"memory", {0}}}},
        {{"mem", "--max-steps", "1"},
         "1 5 6 0 4 20 22",
         {{"step", 0}, {"counter", 0}, {"instruction", "add 5 6 0"}, {"memory", {0, 42}}},
         {{"status", "step-limit"},
          {"counter", 4},
          {"halted", false},
          {"fault", nullptr},
          {"memory", {42}}}},
    };
    for (const Case& test : cases) {
        std::vector<std::string> arguments = test.arguments;
        arguments.insert(arguments.end(),
                         {"--trace", "--state", "--memory", "1", "--format=json", "-"});
        const ProcessResult result = vmlab(arguments, test.input);
        std::vector<json> got;
        // Every line is JSON; a fault or limit message stands before the state as a diagnostic.
        std::istringstream in(result.err);
        for (std::string line; std::getline(in, line);) {
            // Checked before parsing, so a line of plain text shows the whole of standard error in
            // the failure and not just a parse exception.
            ASSERT_TRUE(!line.empty() && line[0] == '{') << result.err;
            json parsed = json::parse(line);
            // Diagnostics share the stream with the steps and the state and are told apart by
            // their severity field. With them removed, the last entry is the state and the one
            // before it the final step, whether or not the run stopped early.
            if (!parsed.contains("severity"))
                got.push_back(std::move(parsed));
        }
        ASSERT_GE(got.size(), 2u) << result.err;
        EXPECT_EQ(got[got.size() - 2], test.last_step) << test.input;
        EXPECT_EQ(got.back(), test.state) << test.input;
    }
}

// The state the command line writes and the end of a recorded run are two printers of one
// record: they agree on every machine, whatever the end.
// --memory-size gives the machine the memory a JSON request's memory_size does: the same fault,
// in the same words, naming the size; an image that does not fit is refused by both.
TEST(JsonFormat, AMemorySizedAsAskedFaultsInTheSameWords) {
    using Kind = vmlab::json::MachineKind;
    struct Case {
        Kind machine;
        std::vector<std::string> arguments;
        std::string text;
        int status;  // of the command line
    };
    // Cells 0 to 7 exist, and most rows touch 8, the first that doesn't. In the `run` row
    // variables get their cells from 1 upward, so the eighth, h, falls on cell 8. The inlined row
    // goes below the range with -1. The last image has nine words and doesn't fit at all, so it is
    // refused with status 1 and never runs.
    const std::vector<Case> cases = {
        {Kind::stack, {"sm"}, "push 5\npush 8\nstore\n", 3},
        {Kind::stack, {"run"}, "var a var b var c var d var e var f var g var h printint h", 3},
        {Kind::register_, {"reg"}, "r_const 0 8\nr_store 0 1\n", 3},
        {Kind::inlined, {"reg", "--inlined"}, "r_const 0 -1\nr_load 1 0\n", 3},
        {Kind::bytesized, {"si", "--const", "0=8"}, "const 0; swap; load;", 3},
        {Kind::memory, {"mem"}, "1 0 0 8 4", 3},
        {Kind::memory, {"mem"}, "0 0 0 0 0 0 0 0 4", 1},
    };
    for (const Case& test : cases) {
        std::vector<std::string> arguments = test.arguments;
        arguments.insert(arguments.end(), {"--memory-size", "8", "-"});
        const ProcessResult result = vmlab(arguments, test.text);
        EXPECT_EQ(result.status, test.status) << test.text << "\n" << result.err;

        vmlab::json::RunRequest request;
        request.machine = test.machine;
        request.text = test.text;
        // The stack machine takes either source text or an assembly listing, and the request has
        // to say which, where the command line tells them apart by `run` and `sm`.
        request.listing = test.arguments[0] == "sm";
        request.memory_size = 8;
        // The counterpart of --const 0=8 in that row's arguments; without it the request would run
        // with another address and no fault at 8.
        if (test.machine == Kind::bytesized)
            request.constants[0] = 8;
        const json answer = vmlab::json::run_view(request);
        if (test.status == 1) {
            ASSERT_FALSE(answer["ok"]) << answer;
            EXPECT_NE(result.err.find(answer["error"]["message"].get<std::string>()),
                      std::string::npos)
                << result.err;
            // A refused request has an error in place of an end, so the checks below don't apply
            // to it.
            continue;
        }
        ASSERT_TRUE(answer["end"]["fault_message"].is_string()) << answer["end"];
        const std::string words = answer["end"]["fault_message"];
        EXPECT_NE(words.find("0 to 7"), std::string::npos) << words;
        // The command line uses the view's sentence as it is and adds the fault's name in
        // parentheses, so a change of wording has to be made for both at once.
        EXPECT_NE(result.err.find(words + " (MEMORY_OUT_OF_BOUNDS)"), std::string::npos)
            << result.err << "\n"
            << words;
    }
}

TEST(JsonFormat, StateIsTheEndOfARecordedRun) {
    using Kind = vmlab::json::MachineKind;
    struct Case {
        Kind machine;
        std::vector<std::string> arguments;  // the subcommand and its options
        std::string text;
        bool listing;
        std::uint64_t max_steps;  // 0: none
        std::size_t max_stack;    // 0: the default
        std::string status;
    };
    const std::string pushing_listing = "push 1\njump 0\n";
    const std::string pushing_registers = "r_const 0 1\nr_push 0\nr_jumpgz 0 1\n";
    const std::string faulting_registers = "r_const 0 -1\nr_load 1 0\n";
    // Between them the rows reach the ways each machine can end. Running off the end counts as
    // halted on the inlined machine, as its row without a halt shows, and as ran-to-end on the
    // stack machine. No constants are given to the `si` rows, so slot 0 holds 0: inc makes it 1,
    // which keeps the jumpgz loop going, and dec makes it -1, the address that faults.
    const std::vector<Case> cases = {
        {Kind::stack, {"run"}, "var n n = 7 printint n", false, 0, 0, "ran-to-end"},
        {Kind::stack, {"sm"}, "push 1\nhalt\npush 2", true, 0, 0, "halted"},
        {Kind::stack, {"sm"}, "push 1\ndrop\ndrop", true, 0, 0, "fault"},
        {Kind::stack, {"sm"}, pushing_listing, true, 5, 0, "step-limit"},
        {Kind::stack, {"sm"}, pushing_listing, true, 0, 5, "stack-limit"},
        {Kind::register_, {"reg"}, "r_const 1 7\nhalt", false, 0, 0, "halted"},
        {Kind::register_, {"reg"}, faulting_registers, false, 0, 0, "fault"},
        {Kind::register_, {"reg"}, pushing_registers, false, 7, 0, "step-limit"},
        {Kind::register_, {"reg"}, pushing_registers, false, 0, 5, "stack-limit"},
        {Kind::inlined, {"reg", "--inlined"}, "r_const 1 7\nr_push 1", false, 0, 0, "halted"},
        {Kind::inlined, {"reg", "--inlined"}, faulting_registers, false, 0, 0, "fault"},
        {Kind::inlined, {"reg", "--inlined"}, pushing_registers, false, 7, 0, "step-limit"},
        {Kind::inlined, {"reg", "--inlined"}, pushing_registers, false, 0, 5, "stack-limit"},
        {Kind::bytesized, {"si"}, "const 0; inc; test; store;", false, 0, 0, "ran-to-end"},
        {Kind::bytesized, {"si"}, "const 0; dec; swap; load;", false, 0, 0, "fault"},
        {Kind::bytesized, {"si"}, "const 0; inc; test; jumpgz 1;", false, 7, 0, "step-limit"},
        {Kind::memory, {"mem"}, "1 5 6 0 4 20 22", false, 0, 0, "halted"},
        {Kind::memory, {"mem"}, "1 -1 0 0", false, 0, 0, "fault"},
        {Kind::memory, {"mem"}, "3 3 0", false, 4, 0, "step-limit"},
    };
    for (const Case& test : cases) {
        std::vector<std::string> arguments = test.arguments;
        arguments.insert(arguments.end(), {"--state", "--format=json", "--memory", "8"});
        // Zero stands for "not given", so the option is left out and the command line's own
        // default applies.
        if (test.max_steps != 0)
            arguments.insert(arguments.end(), {"--max-steps", std::to_string(test.max_steps)});
        if (test.max_stack != 0)
            arguments.insert(arguments.end(), {"--max-stack", std::to_string(test.max_stack)});
        arguments.push_back("-");
        const ProcessResult result = vmlab(arguments, test.text);
        // The state is the last line; a fault or limit message stands before it.
        const std::string& err = result.err;
        // The search starts before the final newline, which would otherwise be the one found. For
        // "a\nb\n", of size 4, it starts at 2, finds the newline at 1 and leaves "b\n". When the
        // state is the only line, nothing is found and the text is taken from 0.
        const std::size_t last = err.rfind('\n', err.size() >= 2 ? err.size() - 2 : 0);
        json state = json::parse(err.substr(last == std::string::npos ? 0 : last + 1));
        // The variables here and the steps and fault_message below are removed because the two
        // sides are compared as whole objects; the remaining fields have to be the same in name
        // and value.
        state.erase("variables");

        vmlab::json::RunRequest request;
        request.machine = test.machine;
        request.text = test.text;
        request.listing = test.listing;
        request.max_steps = test.max_steps;
        // memory_cells is how much of the memory the answer shows, like --memory 8 above, while
        // memory_size is how much the machine has. The size must match the command line's as well,
        // since a fault's message quotes the last address.
        request.memory_cells = 8;
        request.memory_size = 100000000;  // the command line's memory
        vmlab::json::RunLimits limits;
        if (test.max_stack != 0)
            limits.max_stack = test.max_stack;
        json end = vmlab::json::run_view(request, limits)["end"];
        // fault_message stays until it has been checked below: it must be a string exactly when
        // the run faulted, and the command line must have printed the same words.
        end.erase("steps");
        // A fault reads in the same words in both, which the command line puts in its message.
        EXPECT_EQ(end["fault_message"].is_string(), test.status == "fault") << test.text;
        if (end["fault_message"].is_string()) {
            EXPECT_NE(err.find(end["fault_message"].get<std::string>() + " ("), std::string::npos)
                << err;
        }
        end.erase("fault_message");

        EXPECT_EQ(state["status"], test.status) << test.text;
        EXPECT_EQ(state, end) << test.text;
    }
}

// ---- Examples --------------------------------------------------------------------------------

// The companion file of an example: <name>.<ext>.<kind> when it exists, else <name>.<kind>.
fs::path companion(const fs::path& example, const std::string& kind) {
    // The += of a path adds characters without a separator, so countdown.reg gives
    // countdown.reg.out. That longer form is needed where examples share a stem, as countdown.reg
    // and countdown.si do; countdown.out could belong to just one of them. The path returned need
    // not exist, so callers check it before they read.
    fs::path specific = example;
    specific += "." + kind;
    if (fs::exists(specific))
        return specific;
    return fs::path(example).replace_extension(kind);
}

// The subcommand and the options of an example: the words of its companion .args file.
std::vector<std::string> example_command(const std::string& command, const fs::path& example) {
    std::vector<std::string> words = {command};
    const fs::path args = companion(example, "args");
    if (!fs::exists(args))
        return words;
    // Words are split at white space and nothing else. There is no quoting, so an option's value
    // in an .args file can't contain a space.
    std::istringstream in(read_file(args));
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

TEST(Examples, EachRunsWithItsExpectedOutput) {
    const std::vector<std::pair<std::string, std::string>> commands = {
        {".vml", "run"}, {".sm", "sm"}, {".reg", "reg"}, {".si", "si"}, {".mem", "mem"}};
    // Counts the examples that matched an extension, so an empty or misplaced folder fails at the
    // end instead of passing with nothing run.
    int count = 0;
    for (const auto& entry : fs::directory_iterator(examples_dir)) {
        const fs::path& path = entry.path();
        for (const auto& [extension, command] : commands) {
            if (path.extension() != extension)
                continue;
            ++count;
            const fs::path out = companion(path, "out");
            // A missing .out is a failure, so an example can't be added without saying what it
            // prints. The .status and .err files are optional: without them the status must be 0
            // and the messages aren't checked.
            if (!fs::exists(out)) {
                ADD_FAILURE() << path << " has no expected output: add " << path.filename()
                              << ".out, or " << out.filename() << " when its name is unique";
                continue;
            }
            std::vector<std::string> arguments = example_command(command, path);
            arguments.push_back(path.string());
            const ProcessResult result = vmlab(arguments);
            // A run that stops early says so in <name>.status.
            const fs::path status = companion(path, "status");
            // stoi stops at the first character that isn't a digit, so the file may end in a
            // newline, but an empty file would make it throw.
            const int expected_status = fs::exists(status) ? std::stoi(read_file(status)) : 0;
            EXPECT_EQ(result.status, expected_status) << path << '\n' << result.err;
            EXPECT_EQ(result.out, read_file(out)) << path;
            const fs::path err = companion(path, "err");
            if (fs::exists(err)) {
                // Messages name the file as given; the golden files name it by its own name.
                std::string messages = result.err;
                const std::string given = path.string();
                // The search goes on from the same place after each replacement. It ends because
                // the file's own name is shorter than the full path and so can't contain it.
                for (std::size_t at = messages.find(given); at != std::string::npos;
                     at = messages.find(given, at))
                    messages.replace(at, given.size(), path.filename().string());
                EXPECT_EQ(messages, read_file(err)) << path;
            }
        }
    }
    EXPECT_GT(count, 0);
}

// Standard input is read byte for byte (binary mode on Windows) and every format takes "\r\n"
// as a line end: each example, and each program with an error, reads the same with CRLF line
// ends from "-" as with line feeds, messages and all.
TEST(Examples, ReadTheSameWithCrlfLineEndsFromStandardInput) {
    const std::vector<std::pair<std::string, std::string>> commands = {
        {".vml", "run"}, {".sm", "sm"}, {".reg", "reg"}, {".si", "si"}, {".mem", "mem"}};
    int count = 0;
    // The errors folder is listed by name because the iterator doesn't descend. Its programs are
    // expected to fail, which is fine here: each run is compared with its twin and not with a
    // fixed status.
    for (const fs::path& folder : {examples_dir, examples_dir / "errors"}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const fs::path& path = entry.path();
            for (const auto& [extension, command] : commands) {
                if (path.extension() != extension)
                    continue;
                ++count;
                std::vector<std::string> arguments = example_command(command, path);
                arguments.push_back("-");
                const std::string text = read_file(path);
                std::string crlf;
                // Adds a carriage return before each line feed whatever stands before it, so the
                // examples themselves have to be stored with plain line feeds.
                for (const char c : text)
                    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
                // Both runs read from standard input, so their messages name the same source and
                // can be compared as they are, with no paths to replace.
                const ProcessResult plain = vmlab(arguments, text);
                const ProcessResult windows = vmlab(arguments, crlf);
                EXPECT_EQ(windows.status, plain.status) << path;
                EXPECT_EQ(windows.out, plain.out) << path;
                EXPECT_EQ(windows.err, plain.err) << path;
            }
        }
    }
    EXPECT_GT(count, 0);
}

// A Ctrl-Z is a byte like any other: a Windows text-mode read would end the input there.
TEST(Input, CtrlZIsAnIllegalCharacterNotTheEnd) {
    const ProcessResult result = vmlab({"run", "-"}, "printint 1\x1a printint 2");
    EXPECT_EQ(result.status, 1);
    // Had the byte been taken as the end of the input, the text before it would be a complete
    // program and would have printed 1.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("<stdin>:1:11: error: illegal character"), std::string::npos)
        << result.err;
}

// A listing beside the program of the same name is what `bytecode` writes for it, comments
// and all; the test above runs it as a listing.
TEST(Examples, ListingsBesideProgramsAreTheirAnnotatedBytecode) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(examples_dir)) {
        fs::path program = entry.path();
        // replace_extension changes program itself, and it runs only when the first test has found
        // a .sm file. From here on program names the .vml beside it, while entry.path() still
        // names the listing.
        if (program.extension() != ".sm" || !fs::exists(program.replace_extension(".vml")))
            continue;
        ++count;
        const ProcessResult listing = vmlab({"bytecode", program.string()});
        EXPECT_EQ(listing.status, 0) << listing.err;
        // Compared byte for byte, so a change in the generated code or in the layout of the
        // annotations means that these .sm files have to be written anew.
        EXPECT_EQ(listing.out, read_file(entry.path())) << entry.path();
    }
    EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace vmlab
