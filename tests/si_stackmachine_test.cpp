/*
 * Checks the byte-sized stack machine on how its text becomes bytes and on what a run leaves
 * behind. Text goes in by two routes: set_program_text, which takes loose input and appends to the
 * program, and assemble_si, which refuses bad input with a message and a position. Run tests fill
 * the constant table and append text before calling interpret, then compare the registers,
 * counter, fault and end read from a snapshot. Program and machine state carry over from one call
 * to the next until reset, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/bytesized_assembly.h"
#include "vm/bytesized-instructions/small-instructions-instructionset.h"
#include "vm/bytesized-instructions/small-instructions-stackmachine.h"

namespace vmlab {

// So that a failing comparison shows the command, not a raw byte.
void PrintTo(const si_stackmachine::instruction& instr, std::ostream* os) {
    *os << disassemble_si(instr) << " (" << static_cast<int>(instr.operation) << ")";
}

namespace {

using Bytes = std::vector<int>;

// Widens each instruction to an int, so programs compare and print as plain numbers. The expected
// values run up to 240, which needs the operation read as an unsigned byte.
Bytes bytes_of(const std::vector<si_stackmachine::instruction>& program) {
    Bytes bytes;
    for (const auto instr : program)
        bytes.push_back(instr.operation);
    return bytes;
}

// r1 to r4 as the machine's state record shows them.
std::array<int, 4> registers_of(const si_stackmachine& vm) {
    // Index 0 holds r1, so each index is one below the register's number, just as move's operands
    // are.
    const register_file registers = vm.snapshot().registers;
    return {registers[0].value, registers[1].value, registers[2].value, registers[3].value};
}

// Every test of a run runs under both dispatches of interpret().
class SiMachine : public ::testing::TestWithParam<si_stackmachine::dispatch> {
protected:
    // gtest builds a new fixture for each test, so no program, constant or memory cell leaks from
    // one test into another.
    si_stackmachine vm;

    // gtest calls this before the test body, so the dispatch is set before any text is loaded or
    // run. Machines that a test declares itself don't get this setting.
    void SetUp() override { vm.set_dispatch(GetParam()); }

    // Returns the bytes of the whole program, not just of the text passed in, because
    // set_program_text appends. Two calls with "inc" therefore give {9, 9} the second time.
    Bytes load(const std::string& text) {
        vm.set_program_text(text);
        return bytes_of(vm.program());
    }
    // Runs text with r1 and r2 preset through constants 0 and 1 (the program is prefixed with
    // "const 1;swap;const 0;", so jump targets in text count from 3).
    void run_with(int r1, int r2, const std::string& text) {
        // A const instruction writes only r1, so r2's value is loaded first and swapped across.
        // For run_with(5, 7, ...), const 1 makes r1 7, swap moves the 7 to r2, and const 0 makes
        // r1 5.
        vm.set_constant(0, r1);
        vm.set_constant(1, r2);
        vm.set_program_text("const 1;swap;const 0;" + text);
        vm.interpret();
    }
    // Takes a pointer to a print method and returns what that method writes to standard output. An
    // exception from the method would leave the capture open.
    std::string printed(void (si_stackmachine::*print)()) {
        testing::internal::CaptureStdout();
        (vm.*print)();
        return testing::internal::GetCapturedStdout();
    }
};

// One command and the byte it must become. gtest finds the friend PrintTo through the argument's
// type and shows the command when a case fails.
struct EncodingCase {
    std::string command;
    int byte;
    friend void PrintTo(const EncodingCase& c, std::ostream* out) { *out << c.command; }
};

class SiEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(SiEncoding, CommandParsesToByte) {
    si_stackmachine vm;
    vm.set_program_text(GetParam().command);
    // The braces make a one-element vector; parentheses would take the byte as a length. The
    // comparison also proves that the text gave exactly one instruction.
    EXPECT_EQ(bytes_of(vm.program()), Bytes{GetParam().byte}) << "command: " << GetParam().command;
}

// The low four bits hold the operation and the high four the operand: const 3 is 3 * 16 + 0 = 48,
// jumpgz 2 is 2 * 16 + 8 = 40. For move the target takes the top two bits and the source the next
// two, so move 1 0 is 64 + 6 = 70. move 0 5 becomes 80 + 6 = 86, the same byte as move 1 1. A tab
// does not part a word from its operand, so "inc\t1" is one unknown word.
INSTANTIATE_TEST_SUITE_P(
    Commands, SiEncoding,
    ::testing::Values(EncodingCase{"const 3", 48}, EncodingCase{"jumpgz 2", 40},
                      EncodingCase{"move 1 0", 70}, EncodingCase{"move 0 3", 54},
                      // only the low four bits of an operand survive
                      EncodingCase{"const 17", 16}, EncodingCase{"jumpgz 16", 8},
                      EncodingCase{"const -1", 240}, EncodingCase{"const 10", 160},
                      // a register number above 3 spills into the target's bits
                      EncodingCase{"move 0 5", 86}, EncodingCase{"add", 1}, EncodingCase{"sub", 2},
                      EncodingCase{"load", 3}, EncodingCase{"store", 4}, EncodingCase{"swap", 5},
                      EncodingCase{"test", 7}, EncodingCase{"inc", 9}, EncodingCase{"dec", 10},
                      EncodingCase{"halt", 11},
                      // operands beyond those taken are not read; stoi's reading of a number
                      EncodingCase{"inc 5", 9}, EncodingCase{"const 3 4", 48},
                      EncodingCase{"const +3", 48}, EncodingCase{"const 3abc", 48},
                      // unknown words, capitals and empty commands give const 0
                      EncodingCase{"HALT", 0}, EncodingCase{"Inc", 0}, EncodingCase{"nop", 0},
                      EncodingCase{"   ", 0}, EncodingCase{"inc\t1", 0}));

TEST_P(SiMachine, TextIsCutOnSemicolonsAndTrimmed) {
    EXPECT_EQ(load(" inc ;inc;halt;"), (Bytes{9, 9, 11}));
}

// A semicolon that ends the text adds no command, but the space after the last one here does,
// which gives the fifth byte.
TEST_P(SiMachine, EmptyCommandsParseToConstZero) {
    EXPECT_EQ(load(";inc;;halt; "), (Bytes{0, 9, 0, 11, 0}));
}

TEST_P(SiMachine, SecondTextIsAppended) {
    load("inc");
    EXPECT_EQ(load("inc"), (Bytes{9, 9}));
}

// Commands are appended one at a time, so the inc before the bad const stays and the halt after it
// is never reached. The later texts fail on their first command and add nothing, so the program is
// still {9} at the end.
TEST_P(SiMachine, BadOperandsThrowAndKeepEarlierCommands) {
    EXPECT_THROW(vm.set_program_text("inc;const x;halt"), std::invalid_argument);
    EXPECT_EQ(bytes_of(vm.program()), Bytes{9});
    EXPECT_THROW(vm.set_program_text("jumpgz 99999999999"), std::out_of_range);
    EXPECT_THROW(vm.set_program_text("const  3"), std::invalid_argument);  // empty operand
    EXPECT_THROW(vm.set_program_text("const"), std::invalid_argument);
    EXPECT_THROW(vm.set_program_text("jumpgz"), std::invalid_argument);
    EXPECT_THROW(vm.set_program_text("move 1"), std::invalid_argument);
    EXPECT_EQ(bytes_of(vm.program()), Bytes{9});
}

TEST_P(SiMachine, StartsCleared) {
    EXPECT_EQ(registers_of(vm), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(vm.snapshot().test_result, 0);
    EXPECT_EQ(vm.snapshot().counter, 0);
    EXPECT_NE(vm.snapshot().end, run_end::halted);
    EXPECT_FALSE(vm.snapshot().fault);
    EXPECT_EQ(vm.snapshot().memory.at(0), 0);
    EXPECT_EQ(vm.snapshot().memory.at(99999999), 0);
    load("const 9;const 0;load");
    vm.interpret();
    EXPECT_EQ(registers_of(vm)[0], 0);  // unset constants and memory read as 0
}

// The rest of reset is the machine contract's.
TEST_P(SiMachine, ResetClearsTheProgramAndTheConstantTable) {
    vm.set_constant(0, 7);
    load("const 0;halt");
    vm.interpret();
    ASSERT_EQ(vm.snapshot().end, run_end::halted);
    vm.reset();
    EXPECT_TRUE(vm.program().empty());
    load("const 0;halt");
    vm.interpret();
    EXPECT_EQ(registers_of(vm)[0], 0);
}

TEST_P(SiMachine, CountdownLoopRunsThreeTimes) {
    vm.set_constant(0, 3);
    load("const 0;dec;test;jumpgz 1;halt");
    int decrements = 0;
    // The observer gets each instruction's counter, and counter 1 is the dec, so counting it
    // counts the passes. The run takes 1 + 3 * 3 + 1 = 11 steps, well inside the limit of 1000,
    // and the call returns false.
    EXPECT_FALSE(vm.interpret(1000, [&](int counter, si_stackmachine::instruction) {
        if (counter == 1)
            ++decrements;
    }));
    EXPECT_EQ(decrements, 3);
    EXPECT_EQ(registers_of(vm)[0], 0);
    EXPECT_EQ(vm.snapshot().test_result, 0);
    EXPECT_EQ(vm.snapshot().end, run_end::halted);
    EXPECT_EQ(vm.snapshot().counter, 5);  // one past the halt
}

TEST_P(SiMachine, JumpgzJumpsOnAnyNonZeroTest) {
    // The prefix fills 0 to 2, so test is at 3, jumpgz at 4, inc at 5 and halt at 6. The jump to 6
    // skips the inc and r1 stays -1, which shows that negative values jump too.
    run_with(-1, 0, "test;jumpgz 6;inc;halt");
    EXPECT_EQ(registers_of(vm)[0], -1);
    // This machine has no prefix, so its targets count from 0. r1 is 0, the jump is not taken and
    // the inc runs.
    si_stackmachine zero;
    zero.set_program_text("test;jumpgz 3;inc;halt");
    zero.interpret();
    EXPECT_EQ(registers_of(zero)[0], 1);
}

// The program has four instructions, so target 9 lies outside it. The run ends there without a
// fault being needed, the counter keeps the target, and the end differs from that of a halt.
TEST_P(SiMachine, JumpPastTheEndEndsTheRun) {
    load("inc;test;jumpgz 9;halt");
    vm.interpret();
    EXPECT_NE(vm.snapshot().end, run_end::halted);
    EXPECT_EQ(vm.snapshot().counter, 9);
}

TEST_P(SiMachine, SwapTwiceRestoresRegisters) {
    run_with(5, 7, "swap;swap");
    EXPECT_EQ(registers_of(vm), (std::array<int, 4>{5, 7, 0, 0}));
}

struct ArithmeticCase {
    int r1;
    int r2;
    std::string text;
    int result;
    friend void PrintTo(const ArithmeticCase& c, std::ostream* out) { *out << c.r1; }
};

class SiArithmetic : public ::testing::TestWithParam<ArithmeticCase> {};

// Overflow must wrap, not saturate or trap: INT_MAX + 1 gives INT_MIN. sub takes r2 from r1, so 40
// and 2 give 38.
TEST_P(SiArithmetic, WrapsAroundInTwosComplement) {
    const auto& c = GetParam();
    si_stackmachine vm;
    vm.set_constant(0, c.r1);
    vm.set_constant(1, c.r2);
    vm.set_program_text("const 1;swap;const 0;" + c.text);
    vm.interpret();
    EXPECT_EQ(registers_of(vm)[0], c.result) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Operations, SiArithmetic,
                         ::testing::Values(ArithmeticCase{2147483647, 1, "add", INT_MIN},
                                           ArithmeticCase{INT_MIN, 1, "sub", INT_MAX},
                                           ArithmeticCase{INT_MAX, 0, "inc", INT_MIN},
                                           ArithmeticCase{INT_MIN, 0, "dec", INT_MAX},
                                           ArithmeticCase{40, 2, "add", 42},
                                           ArithmeticCase{40, 2, "sub", 38}));

TEST_P(SiMachine, MoveCopiesBetweenAllRegisters) {
    // The target comes first, so move 3 0 copies r1 into r4. r4 becomes 9 and r3 becomes 4, const
    // 2 clears r1 from an unset entry, move 1 0 copies that 0 into r2, and move 0 3 brings the 9
    // back.
    run_with(9, 4, "move 3 0;move 2 1;const 2;move 1 0;move 0 3");
    EXPECT_EQ(registers_of(vm), (std::array<int, 4>{9, 0, 4, 9}));
}

TEST_P(SiMachine, StoreThenLoadUsesAddressInR2) {
    // const 2 reads an unset entry and zeroes r1 between the store and the load, so the 77 can
    // only have come back from memory. 99999999 is the last valid address.
    run_with(77, 99999999, "store;const 2;load");
    EXPECT_EQ(vm.snapshot().memory.at(99999999), 77);
    EXPECT_EQ(registers_of(vm)[0], 77);
}

TEST_P(SiMachine, ConstantTableHoldsTenEntries) {
    vm.set_constant(9, 5);
    vm.set_constant(10, 6);  // ignored, as are the next two
    vm.set_constant(-1, 6);
    vm.set_constant(INT_MAX, 6);
    // const 9 and inc leave 6 in r1, then const 10 must replace it with 0. The swap moves that
    // result into r2, where the check would show a 6 if const 10 had left r1 alone.
    load("const 9;inc;const 10;swap;const 15");
    vm.interpret();
    EXPECT_EQ(registers_of(vm)[0], 0);
    EXPECT_EQ(registers_of(vm)[1], 0);
    si_stackmachine other;
    other.set_constant(9, 5);
    other.set_program_text("const 9");
    other.interpret();
    EXPECT_EQ(registers_of(other)[0], 5);
}

struct FaultCase {
    int address;
    std::string access;
    friend void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.address; }
};

class SiMemoryFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SiMemoryFault, StopsBeforeTouchingMemory) {
    // Both run loops: the plain one and the stepping one used for limits and traces.
    for (const bool stepping : {false, true}) {
        // Each pass needs a new machine, since a faulted one does not run again.
        si_stackmachine vm;
        vm.set_constant(0, 5);
        vm.set_constant(1, GetParam().address);
        vm.set_program_text("const 1;swap;const 0;" + GetParam().access + ";inc;halt");
        if (stepping) {
            EXPECT_FALSE(vm.interpret(100));
        } else {
            vm.interpret();
        }
        // The access is instruction 3, right after the three-instruction prefix. On a fault the
        // counter stays on that instruction, whereas a halt leaves it one past.
        EXPECT_EQ(vm.snapshot().fault,
                  (si_stackmachine::fault_record{si_stackmachine::MEMORY_OUT_OF_BOUNDS, 3}));
        EXPECT_EQ(vm.snapshot().counter, 3);
        // r1 still holds 5, so the load wrote nothing into it and the inc after the access did not
        // run.
        EXPECT_EQ(registers_of(vm)[0], 5);
        EXPECT_NE(vm.snapshot().end, run_end::halted);
        EXPECT_FALSE(vm.running());
        vm.interpret();  // a faulted machine stays stopped
        EXPECT_EQ(registers_of(vm)[0], 5);
    }
}

// -1 and 100000000 lie just outside the valid range of 0 to 99999999; INT_MIN and INT_MAX are the
// extremes of an address.
INSTANTIATE_TEST_SUITE_P(Addresses, SiMemoryFault,
                         ::testing::Values(FaultCase{-1, "load"}, FaultCase{100000000, "load"},
                                           FaultCase{INT_MIN, "load"}, FaultCase{-1, "store"},
                                           FaultCase{100000000, "store"},
                                           FaultCase{INT_MAX, "store"}));

TEST_P(SiMachine, HaltStopsAndLaterRunsReturnAtOnce) {
    load("inc;halt;inc");
    vm.interpret();
    // The counter already points at the last inc, so only the halted state keeps this second call
    // from running it.
    vm.interpret();
    EXPECT_EQ(registers_of(vm)[0], 1);
    EXPECT_EQ(vm.snapshot().counter, 2);
}

// Running off the end is not a halt: the counter rests at 1, and the two instructions appended
// there are picked up by the next run.
TEST_P(SiMachine, SecondRunContinuesWhereTheFirstStopped) {
    load("inc");
    vm.interpret();
    load("inc;inc");
    vm.interpret();
    EXPECT_EQ(registers_of(vm)[0], 3);
    EXPECT_EQ(vm.snapshot().counter, 3);
}

TEST_P(SiMachine, PrintInstructionsWritesMnemonicsOnly) {
    load("jumpgz 3;move 1 0;halt");
    EXPECT_EQ(printed(&si_stackmachine::print_instructions), "jumpgz\nmove\nhalt\n");
}

TEST_P(SiMachine, PrintMemoryWritesExistingCellsOnly) {
    vm.set_memory(1, -5);
    vm.set_memory(-1, 3);         // outside: nothing happens
    vm.set_memory(100000000, 3);  // outside: nothing happens
    testing::internal::CaptureStdout();
    vm.print_memory(3);
    vm.print_memory(0);
    vm.print_memory(-4);
    // Each cell is followed by a space and each call ends its line, so a count of zero or less
    // still prints an empty line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0 -5 0 \n\n\n");
}

// The strict assembler.

INSTANTIATE_TEST_SUITE_P(Dispatches, SiMachine,
                         ::testing::Values(si_stackmachine::dispatch::threaded,
                                           si_stackmachine::dispatch::switched),
                         [](const auto& info) {
                             // gtest adds these words to the test names. They must be unique and
                             // may hold only letters, digits and underscores.
                             return info.param == si_stackmachine::dispatch::threaded ? "threaded"
                                                                                      : "switched";
                         });

// The operands stay inside the assembler's ranges, because beyond them the two readers differ: one
// masks the value, the other reports an error.
TEST(SiAssembler, AgreesWithParseOnWellFormedText) {
    const std::string text =
        "const 3;add;sub;load;store;swap;move 1 0;move 0 3;test;jumpgz 15;inc;dec;halt";
    si_stackmachine vm;
    vm.set_program_text(text);
    const SiAssembly assembly = assemble_si(text);
    ASSERT_FALSE(assembly.error) << assembly.error->message;
    EXPECT_EQ(assembly.program, vm.program());
}

// Doubled spaces, tabs and line breaks are accepted between words here, while set_program_text
// throws on "const  3".
TEST(SiAssembler, ReadsCommentsLinesAndTrailingSemicolon) {
    const SiAssembly assembly =
        assemble_si("# counts down\n dec; # r1 - 1\n\ttest ;jumpgz  0;\n halt;\n");
    ASSERT_FALSE(assembly.error) << assembly.error->message;
    EXPECT_EQ(bytes_of(assembly.program), (Bytes{10, 7, 8, 11}));
    EXPECT_TRUE(assemble_si("").program.empty());
    EXPECT_FALSE(assemble_si("  \n# nothing\n").error);
}

// Runs through the whole operation table, so a new row is covered without a change here, as long
// as its disassembly assembles back to the same byte.
TEST(SiAssembler, DisassemblyReadsBack) {
    for (const auto& row : si_ops) {
        const auto instr = si_encode(row, 2, 3);
        const SiAssembly assembly = assemble_si(disassemble_si(instr));
        ASSERT_FALSE(assembly.error) << disassemble_si(instr);
        EXPECT_EQ(assembly.program, std::vector<si_stackmachine::instruction>{instr});
    }
}

struct AssemblyErrorCase {
    std::string text;
    std::string message;
    // Line and column, both counted from 1. Where the text ends too early, the column is one past
    // the last character: "const" gives {1, 6}.
    SourcePosition position;
    friend void PrintTo(const AssemblyErrorCase& c, std::ostream* out) { *out << c.text; }
};

class SiAssemblerError : public ::testing::TestWithParam<AssemblyErrorCase> {};

TEST_P(SiAssemblerError, ReportsWhereAndWhy) {
    const auto& c = GetParam();
    const SiAssembly assembly = assemble_si(c.text);
    // Must be an ASSERT, as the lines below read through the optional error.
    ASSERT_TRUE(assembly.error) << c.text;
    EXPECT_EQ(assembly.error->message, c.message) << c.text;
    EXPECT_EQ(assembly.error->position, c.position) << c.text;
    // An error discards the commands before it too, unlike set_program_text, which keeps them.
    EXPECT_TRUE(assembly.program.empty());
}

// Numbers must be whole words here, so "3x" is refused although set_program_text reads "3abc" as
// 3. const 10 would fit in four bits but is refused because the table ends at index 9. An empty
// command is reported at the semicolon that closes it, so "inc;;halt" gives column 5.
INSTANTIATE_TEST_SUITE_P(
    Texts, SiAssemblerError,
    ::testing::Values(
        AssemblyErrorCase{"inc;HALT", "unknown instruction 'HALT'", {1, 5}},
        AssemblyErrorCase{
            "const", "expected a number after 'const' but found the end of the text", {1, 6}},
        AssemblyErrorCase{"const ;inc", "expected a number after 'const' but found ';'", {1, 7}},
        AssemblyErrorCase{
            "move 1", "expected a number after 'move' but found the end of the text", {1, 7}},
        AssemblyErrorCase{"jumpgz x", "expected a number after 'jumpgz' but found 'x'", {1, 8}},
        AssemblyErrorCase{"const 3x", "expected a number after 'const' but found '3x'", {1, 7}},
        AssemblyErrorCase{"const +-3", "expected a number after 'const' but found '+-3'", {1, 7}},
        AssemblyErrorCase{
            "const 99999999999", "constant index 99999999999 is out of range (0 to 9)", {1, 7}},
        AssemblyErrorCase{"const 10", "constant index 10 is out of range (0 to 9)", {1, 7}},
        AssemblyErrorCase{"jumpgz -1", "jump target -1 is out of range (0 to 15)", {1, 8}},
        AssemblyErrorCase{"jumpgz 16", "jump target 16 is out of range (0 to 15)", {1, 8}},
        AssemblyErrorCase{"move 1 4", "register 4 is out of range (0 to 3)", {1, 8}},
        AssemblyErrorCase{"inc 1", "unexpected '1' after 'inc'", {1, 5}},
        AssemblyErrorCase{"inc;\n  dec x", "unexpected 'x' after 'dec'", {2, 7}},
        AssemblyErrorCase{"inc;;halt", "empty command", {1, 5}},
        AssemblyErrorCase{";inc", "empty command", {1, 1}},
        AssemblyErrorCase{"inc; # no command\n;", "empty command", {2, 1}}));

}  // namespace
}  // namespace vmlab
