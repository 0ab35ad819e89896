/*
 * Checks a machine with five registers, a stack and a memory, along with the two ways of writing
 * its programs. The lenient parse turns one command into a record and reads an unknown mnemonic as
 * copy, while assemble_registermachine takes a whole text and reports the first thing it rejects
 * with a position. Run tests parse their lines, push the records into instructions, call interpret
 * and then compare registers, stack, counter and flags. That state lives in public fields and
 * persists between calls, so a test can also go on running a machine or set its stack directly.
 * The last tests assemble programs from the examples directory and run them to their halt.
 */
#include "vm/registermachine/registermachine.h"
#include "formats/registermachine_assembly.h"
#include "support/counting_buffer.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace vmlab {
namespace registermachine_isa {

// Failing expectations print the command, not bytes.
void PrintTo(const instruction& instr, std::ostream* out) {
    *out << disassemble(instr);
}

}  // namespace registermachine_isa

namespace {

using test_support::read_file;

using rm = registermachine;
using Lines = std::vector<std::string>;
using Registers = std::array<int, 5>;

// The memory is lazily zeroed, so making a machine per case is cheap.
std::unique_ptr<rm> machine_with(const Lines& lines) {
    // The machine is held by pointer and filled in line order, so an index in lines is also the
    // index a jump names. Since parse does not reject unknown mnemonics, a misspelt line in a test
    // would run as copy; a missing operand throws before any test code sees the machine.
    auto machine = std::make_unique<rm>();
    for (const std::string& line : lines)
        machine->instructions.push_back(machine->parse(line));
    return machine;
}

Registers registers_of(const rm& m) {
    // Array order follows register numbers: index 0 is reg_a and index 4 is reg_e, so an expected
    // list reads as registers 0 to 4.
    return {m.reg_a, m.reg_b, m.reg_c, m.reg_d, m.reg_e};
}

// The capture spans just the action, so output made earlier or later in the test is not part of
// the returned text.
std::string captured_stdout(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

// ---- parse -------------------------------------------------------------------------------

struct ParseCase {
    // Used as the test name as well, so it must be unique within the list and hold letters and
    // digits only.
    const char* name;
    std::string text;
    rm::instruction record;
    friend void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }
};

class Parse : public testing::TestWithParam<ParseCase> {};

TEST_P(Parse, GivesRecord) {
    rm machine;
    EXPECT_EQ(machine.parse(GetParam().text), GetParam().record);
}

// The first operand keeps just its low byte, read as signed: 200 becomes 200 - 256 = -56, and
// register 257 becomes 1. The second is kept as 32 unsigned bits, so -1 becomes 4294967295.
// Operands beyond those an operation needs are not looked at, which is why "halt 5 x" does not
// throw. Only a space ends the mnemonic, so "jump" with a tab and 5 is one unknown word and gives
// the zero record, whose operation is copy.
INSTANTIATE_TEST_SUITE_P(
    RegisterMachine, Parse,
    testing::Values(
        ParseCase{"PushKeepsSmallValue", "push 5", {rm::PUSH, 5, 0}},
        ParseCase{"PushCutsToLowByte", "push 200", {rm::PUSH, -56, 0}},
        ParseCase{"PushMinusOne", "push -1", {rm::PUSH, -1, 0}},
        ParseCase{"SecondOperandKeepsBitPattern", "r_const 2 -1", {rm::R_CONST, 2, 4294967295U}},
        ParseCase{"Register257IsRegB", "r_const 257 5", {rm::R_CONST, 1, 5}},
        ParseCase{"JumpgzTarget", "r_jumpgz 0 1", {rm::R_JUMPGZ, 0, 1}},
        ParseCase{"StoreRegisters", "r_store 3 2", {rm::R_STORE, 3, 2}},
        ParseCase{"NoOperandMnemonic", "over", {rm::OVER, 0, 0}},
        ParseCase{"ExtraOperandsNotRead", "halt 5 x", {rm::HALT, 0, 0}},
        ParseCase{"ExtraOperandAfterPushNotRead", "push 5 x", {rm::PUSH, 5, 0}},
        ParseCase{"OperandReadAsStoiDoes", "push +7x", {rm::PUSH, 7, 0}},
        ParseCase{"OperandLeadingTabSkipped", "push \t9", {rm::PUSH, 9, 0}},
        ParseCase{"UpperCaseIsUnknown", "HALT", {rm::COPY, 0, 0}},
        ParseCase{"UnknownMnemonicIsZeroRecord", "frobnicate 1 2", {rm::COPY, 0, 0}},
        ParseCase{"TabIsNoSeparator", "jump\t5", {rm::COPY, 0, 0}},
        ParseCase{"EmptyCommandIsZeroRecord", "", {rm::COPY, 0, 0}},
        ParseCase{"LoneSpaceIsZeroRecord", " ", {rm::COPY, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegisterMachineParse, MissingOperandThrowsInvalidArgument) {
    rm machine;
    // "r_move " ends in a space with nothing behind it, which counts as a missing operand just
    // like no space. "r_const 0" and "r_jumpgz 1" have their first operand and lack the second.
    for (const char* text : {"push", "jump", "r_const 0", "r_inc", "r_jumpgz 1", "r_move "}) {
        EXPECT_THROW(machine.parse(text), std::invalid_argument) << text;
    }
}

TEST(RegisterMachineParse, StoiExceptionsPassThrough) {
    rm machine;
    EXPECT_THROW(machine.parse("push x"), std::invalid_argument);
    EXPECT_THROW(machine.parse("push  5"), std::invalid_argument);  // second space: empty operand
    EXPECT_THROW(machine.parse("push 99999999999"), std::out_of_range);
    // The bit pattern 4294967295 can be written as -1, but not as this number: operands go through
    // a signed int, whose largest value is 2147483647.
    EXPECT_THROW(machine.parse("r_const 0 4294967295"), std::out_of_range);
}

TEST(RegisterMachineParse, DisassemblyReadsBackAsTheSameRecord) {
    rm machine;
    // Runs over the table of operations, so an operation added there is covered. Operands an
    // operation lacks stay 0, because parse leaves them 0 and the comparison covers the whole
    // record.
    for (const auto& row : registermachine_isa::ops) {
        rm::instruction record{row.operation, 0, 0};
        if (row.operand1 != registermachine_isa::operand_kind::None)
            record.argument1 = -3;
        // With all bits set, the text has to be -1: written as 4294967295 it would make parse
        // throw out_of_range, as the test above shows.
        if (row.operand2 != registermachine_isa::operand_kind::None)
            record.argument2 = 4294967295U;
        EXPECT_EQ(machine.parse(registermachine_isa::disassemble(record)), record);
    }
}

TEST(RegisterMachineParse, MnemonicsOfTheRegisterOperations) {
    rm machine;
    const Lines expected = {"r_const", "r_add",    "r_sub", "r_load", "r_store", "r_move",
                            "r_push",  "r_jumpgz", "r_inc", "r_dec",  "halt"};
    // Relies on the operations from R_CONST to HALT being consecutive and in the order of the
    // list; op - R_CONST is then the index, 0 for r_const and 10 for halt. Inserting an operation
    // between them means extending the list at the same place.
    for (int op = rm::R_CONST; op <= rm::HALT; ++op) {
        EXPECT_EQ(machine.instruction_to_string({static_cast<rm::operation_type>(op), 0, 0}),
                  expected[static_cast<std::size_t>(op - rm::R_CONST)]);
    }
    EXPECT_EQ(machine.instruction_to_string({rm::JUMPLEQ, 0, 0}), "jumpleq");
    // 22 is the value of no operation, and asking for its text must give a word rather than fail.
    EXPECT_EQ(machine.instruction_to_string({static_cast<rm::operation_type>(22), 0, 0}),
              "unknown");
}

// ---- runs --------------------------------------------------------------------------------

struct RunCase {
    const char* name;
    Lines program;
    // Missing entries in a braced list are zero, so {} expects five cleared registers.
    Registers registers;
    std::vector<int> stack;
    // Where the counter stands at the end: one past the last instruction executed, or the target
    // when a jump leaves the program.
    int counter;
    bool halted;
    // Empty when the run ends without a fault; a run that just leaves the program has neither a
    // fault nor halted set.
    std::optional<rm::exception> fault;
    friend void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }
};

class Run : public testing::TestWithParam<RunCase> {};

TEST_P(Run, LeavesState) {
    const RunCase& c = GetParam();
    auto machine = machine_with(c.program);
    machine->interpret();
    EXPECT_EQ(registers_of(*machine), c.registers);
    // Compared bottom first. After a fault this also shows that the operands are still there: add
    // with a single value leaves {1}, and store to address -1 leaves {6, -1}.
    EXPECT_EQ(machine->vm_stack, c.stack);
    EXPECT_EQ(machine->instruction_counter, c.counter);
    // Only halt clears not_halted. A fault or a run off the end leaves it true, so this flag alone
    // does not tell whether the machine can go on.
    EXPECT_EQ(machine->not_halted, !c.halted);
    EXPECT_EQ(machine->exception_set, c.fault.has_value());
    // exception_type is compared only when a fault is expected, since without one exception_set is
    // false and the type says nothing.
    if (c.fault) {
        EXPECT_EQ(machine->exception_type, *c.fault);
    }
    // All three endings, by halt, by fault and by a counter outside the program, must make
    // running() false.
    EXPECT_FALSE(machine->running());
}

constexpr int kMin = INT_MIN;
constexpr int kMax = INT_MAX;
constexpr auto kStack = rm::STACK_POP_FROM_EMPTY;
constexpr auto kMemory = rm::MEMORY_OUT_OF_BOUNDS;

// r_jumpgz jumps on any nonzero value, so -3 jumps too, while jumpleq pops and jumps on zero or
// less. A register number outside 0 to 4 reads as 0 and ignores writes, so r_load 2 9 loads cell
// 0. copy, swap and over do nothing on a short stack, but drop, add and jumpleq fault. Leaving the
// program ends the run without a fault, whatever the target: the long target 2147483648 becomes
// counter INT_MIN. Arithmetic wraps, as in INT_MAX + INT_MAX = -2.
INSTANTIATE_TEST_SUITE_P(
    RegisterMachine, Run,
    testing::Values(
        RunCase{"RegisterSumOnStack",
                {"r_const 0 5", "r_const 1 7", "r_add 0 1", "r_push 0", "halt"},
                {12, 7, 0, 0, 0},
                {12},
                5,
                true,
                {}},
        RunCase{
            "PushSignExtendsByte", {"push 200", "push -128", "halt"}, {}, {-56, -128}, 3, true, {}},
        RunCase{"ConstMinusOne", {"r_const 2 -1"}, {0, 0, -1, 0, 0}, {}, 1, false, {}},
        RunCase{"JumpgzTakesNegative",
                {"r_const 0 -3", "r_jumpgz 0 3", "r_inc 1", "halt"},
                {-3, 0, 0, 0, 0},
                {},
                4,
                true,
                {}},
        RunCase{"JumpgzFallsThroughOnZero",
                {"r_jumpgz 0 2", "r_inc 1", "halt"},
                {0, 1, 0, 0, 0},
                {},
                3,
                true,
                {}},
        RunCase{"Register7IsNoRegister", {"r_const 7 5", "r_inc 7", "halt"}, {}, {}, 3, true, {}},
        RunCase{"Register257IsRegB", {"r_const 257 5"}, {0, 5, 0, 0, 0}, {}, 1, false, {}},
        RunCase{"UnknownRegisterReadsZero",
                {"r_const 0 5", "r_move 0 200", "r_push 9"},
                {},
                {0},
                3,
                false,
                {}},
        RunCase{"MoveCopiesRegister",
                {"r_const 3 8", "r_move 4 3", "r_sub 3 4"},
                {0, 0, 0, 0, 8},
                {},
                3,
                false,
                {}},
        RunCase{"JumpleqOnZeroJumpsAndPops",
                {"push 0", "jumpleq 3", "r_inc 0", "halt"},
                {},
                {},
                4,
                true,
                {}},
        RunCase{"JumpleqOnOneOnlyPops",
                {"push 1", "jumpleq 3", "r_inc 0", "halt"},
                {1, 0, 0, 0, 0},
                {},
                4,
                true,
                {}},
        RunCase{"JumpleqOnEmptyFaults", {"jumpleq 0", "r_inc 0"}, {}, {}, 1, false, kStack},
        RunCase{"CopySwapOverDoNothingWhenShort",
                {"copy", "swap", "push 4", "over", "swap", "halt"},
                {},
                {4},
                6,
                true,
                {}},
        RunCase{"DropOnEmptyFaults", {"drop", "halt"}, {}, {}, 1, false, kStack},
        RunCase{"AddOnOneFaults", {"push 1", "add", "halt"}, {}, {1}, 2, false, kStack},
        RunCase{"SubtractsTopFromSecond", {"push 2", "push 5", "sub"}, {}, {-3}, 3, false, {}},
        RunCase{"LoadPastMemoryFaults",
                {"r_const 0 100000000", "r_push 0", "load", "halt"},
                {100000000, 0, 0, 0, 0},
                {100000000},
                3,
                false,
                kMemory},
        RunCase{"LoadNegativeFaults",
                {"r_const 0 -1", "r_push 0", "load"},
                {-1, 0, 0, 0, 0},
                {-1},
                3,
                false,
                kMemory},
        RunCase{"StoreOutsideFaultsKeepingStack",
                {"push 6", "r_const 1 -1", "r_push 1", "store"},
                {0, -1, 0, 0, 0},
                {6, -1},
                4,
                false,
                kMemory},
        RunCase{"LastAddressIsValid",
                {"r_const 0 99999999", "r_const 1 6", "r_store 0 1", "r_push 0", "load",
                 "r_load 2 0", "halt"},
                {99999999, 6, 6, 0, 0},
                {6},
                7,
                true,
                {}},
        RunCase{"RegisterLoadOutsideFaults",
                {"r_const 1 100000000", "r_const 0 9", "r_load 0 1"},
                {9, 100000000, 0, 0, 0},
                {},
                3,
                false,
                kMemory},
        RunCase{"RegisterStoreOutsideFaults",
                {"r_const 0 -1", "r_store 0 1", "r_inc 2"},
                {-1, 0, 0, 0, 0},
                {},
                2,
                false,
                kMemory},
        RunCase{"UnknownRegisterAddressesCellZero",
                {"r_const 0 5", "r_store 1 0", "r_load 2 9"},
                {5, 0, 5, 0, 0},
                {},
                3,
                false,
                {}},
        RunCase{"UpperCaseHaltIsCopy", {"push 3", "HALT", "halt"}, {}, {3, 3}, 3, true, {}},
        RunCase{
            "RunsOffTheEndWithoutHalt", {"r_inc 0", "r_inc 0"}, {2, 0, 0, 0, 0}, {}, 2, false, {}},
        RunCase{"JumpPastEndStopsAtTarget", {"jump 100", "r_inc 0"}, {}, {}, 100, false, {}},
        RunCase{"JumpToNegativeTargetEndsRun", {"jump -5", "r_inc 0"}, {}, {}, -5, false, {}},
        RunCase{"JumpgzToLargeTargetEndsRun",
                {"r_const 0 1", "r_jumpgz 0 -2147483648", "r_inc 0"},
                {1, 0, 0, 0, 0},
                {},
                kMin,
                false,
                {}},
        RunCase{"JumpgzToAllOnesEndsRun",
                {"r_const 0 1", "r_jumpgz 0 -1", "r_inc 0"},
                {1, 0, 0, 0, 0},
                {},
                -1,
                false,
                {}},
        RunCase{"RegisterArithmeticWraps",
                {"r_const 0 2147483647", "r_inc 0", "r_const 1 -2147483648", "r_dec 1",
                 "r_const 2 -2147483648", "r_const 3 1", "r_sub 2 3", "r_const 4 2147483647",
                 "r_add 4 4"},
                {kMin, kMax, kMax, 1, -2},
                {},
                9,
                false,
                {}},
        RunCase{"StackArithmeticWraps",
                {"r_const 0 2147483647", "r_push 0", "push 1", "add", "push 0", "r_push 0", "sub",
                 "push 2", "sub"},
                {kMax, 0, 0, 0, 0},
                {kMin, kMax},
                9,
                false,
                {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegisterMachineRun, SecondInterpretGoesOnFromTheCounter) {
    auto machine = machine_with({"r_inc 0"});
    machine->interpret();
    // The first run stopped at counter 1, the end of the program. The new record lands at index 1,
    // so it is the next to execute. Starting over from 0 would leave reg_a at 2.
    machine->instructions.push_back(machine->parse("r_inc 1"));
    machine->interpret();
    EXPECT_EQ(registers_of(*machine), (Registers{1, 1, 0, 0, 0}));
    EXPECT_EQ(machine->instruction_counter, 2);
}

TEST(RegisterMachineRun, HaltedOrFaultedMachineStaysStopped) {
    // drop meets an empty stack and faults, so the loop covers both kinds of final stop. The
    // counter has already passed the stopping instruction and points at r_inc 0; a machine that
    // went on would set reg_a to 1.
    for (const char* stop : {"halt", "drop"}) {
        auto machine = machine_with({stop, "r_inc 0"});
        machine->interpret();
        machine->interpret();
        EXPECT_EQ(machine->reg_a, 0) << stop;
        EXPECT_EQ(machine->instruction_counter, 1) << stop;
    }
}

TEST(RegisterMachineRun, FreshMachineIsZeroed) {
    rm machine;
    EXPECT_EQ(registers_of(machine), Registers{});
    EXPECT_TRUE(machine.not_halted);
    EXPECT_FALSE(machine.exception_set);
    EXPECT_EQ(machine.instruction_counter, 0);
    EXPECT_TRUE(machine.vm_stack.empty());
    EXPECT_EQ(machine.memory[0], 0);
    // memory_size - 1 is the last cell, so both ends of the memory are looked at.
    EXPECT_EQ(machine.memory[rm::memory_size - 1], 0);
}

// ---- step limit and observer -------------------------------------------------------------

TEST(RegisterMachineSteps, ObserverSeesEveryExecutedIndex) {
    auto machine = machine_with({"r_const 0 2", "r_dec 0", "r_jumpgz 0 1", "halt"});
    std::vector<int> seen;
    // The observer gets the index of the instruction, not the counter after it, so it can be used
    // to look up instructions directly.
    const bool limited = machine->interpret(1000, [&](int counter, const rm::instruction& instr) {
        seen.push_back(counter);
        EXPECT_EQ(instr, machine->instructions[static_cast<std::size_t>(counter)]);
    });
    EXPECT_FALSE(limited);
    // Register 0 starts at 2. The first r_dec leaves 1 and the jump returns to index 1; the second
    // leaves 0, the jump falls through and halt at index 3 is reported as well. That is six steps,
    // far from the limit of 1000.
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 1, 2, 3}));
    EXPECT_FALSE(machine->not_halted);
    EXPECT_EQ(machine->instruction_counter, 4);
}

TEST(RegisterMachineSteps, LimitReachedExactlyAtTheEndIsNoLimit) {
    auto machine = machine_with({"r_inc 0", "halt"});
    // r_inc and halt are exactly two steps. The program ended by itself, so the result is false
    // even though the last permitted step was used; true is left for a run that the limit cut
    // short.
    EXPECT_FALSE(machine->interpret(2));
    EXPECT_FALSE(machine->interpret(5));  // stays halted
}

// ---- printing ----------------------------------------------------------------------------

TEST(RegisterMachinePrint, StackBottomFirstEachFollowedBySpace) {
    auto machine = machine_with({"r_const 0 5", "r_const 1 7", "r_add 0 1", "r_push 0", "halt"});
    // Nothing has run yet, so the stack is empty and the output is the newline alone.
    EXPECT_EQ(captured_stdout([&] { machine->print_stack(); }), "\n");
    machine->interpret();
    EXPECT_EQ(captured_stdout([&] { machine->print_stack(); }), "12 \n");
    // Assigning the stack directly tests the format without a program: bottom first, and a space
    // after the last value too.
    machine->vm_stack = {-1, 0, 3};
    EXPECT_EQ(captured_stdout([&] { machine->print_stack(); }), "-1 0 3 \n");
}

TEST(RegisterMachinePrint, MemoryCellsFromZero) {
    rm machine;
    machine.set_memory(0, 3);
    machine.set_memory(2, -4);
    EXPECT_EQ(captured_stdout([&] { machine.print_memory(3); }), "3 0 -4 \n");
    EXPECT_EQ(captured_stdout([&] { machine.print_memory(0); }), "\n");
    // A negative count prints no cell, the same as 0, and still ends the line.
    EXPECT_EQ(captured_stdout([&] { machine.print_memory(-5); }), "\n");
}

TEST(RegisterMachinePrint, SetMemoryOutsideDoesNothing) {
    rm machine;
    machine.set_memory(-1, 7);
    // memory_size itself is the first address outside, and one less is the last inside, so the
    // pair of calls pins the boundary.
    machine.set_memory(static_cast<int>(rm::memory_size), 7);
    machine.set_memory(INT_MIN, 7);
    machine.set_memory(static_cast<int>(rm::memory_size) - 1, 7);
    EXPECT_EQ(machine.memory[rm::memory_size - 1], 7);
    // Cell 0 is looked at because an out-of-range address that was clamped instead of ignored
    // could end up there.
    EXPECT_EQ(captured_stdout([&] { machine.print_memory(1); }), "0 \n");
}

using test_support::CountingBuffer;

// Printing every cell would format 100,000,000 of them: the clamp is checked where the count is
// settled, and the printing of what it settles through a short count.
TEST(RegisterMachinePrint, MemoryPastItsSizePrintsOnlyExistingCells) {
    constexpr int size = static_cast<int>(rm::memory_size);
    // shown_cells limits a requested count to the range 0 to memory_size. The calls go one above
    // the size, to the size itself and one below it, where the count must pass unchanged; INT_MIN
    // gives 0.
    EXPECT_EQ(memory_block::shown_cells(INT_MAX), size);
    EXPECT_EQ(memory_block::shown_cells(size + 1), size);
    EXPECT_EQ(memory_block::shown_cells(size), size);
    EXPECT_EQ(memory_block::shown_cells(size - 1), size - 1);
    EXPECT_EQ(memory_block::shown_cells(INT_MIN), 0);
    rm machine;
    CountingBuffer counter;
    // Sends std::cout into a buffer that counts characters. The old buffer has to be put back
    // before counter goes out of scope, or std::cout would keep a pointer to a destroyed object.
    std::streambuf* saved = std::cout.rdbuf(&counter);
    machine.print_memory(3);
    std::cout.rdbuf(saved);
    EXPECT_EQ(counter.count, 2 * std::size_t{3} + 1);  // "0 " per cell, then '\n'
}

TEST(RegisterMachinePrint, InstructionsOneMnemonicPerLine) {
    auto machine = machine_with({"r_inc 0", "halt"});
    // Operands are left out: "r_inc 0" prints as r_inc.
    EXPECT_EQ(captured_stdout([&] { machine->print_instructions(); }), "r_inc\nhalt\n");
}

// ---- strict assembler --------------------------------------------------------------------

TEST(RegisterMachineAssemble, AcceptsCommentsBlankLinesAndTabs) {
    // Tabs, indentation, a carriage return before the newline, blank lines and comments after #
    // are all accepted. The lenient parse differs here, as it takes a tab for part of the
    // mnemonic.
    const auto assembly = assemble_registermachine(
        "# countdown\n\n  r_const\t0 3   # reg_a = 3\r\nr_dec 0\nr_jumpgz 0 1\n\thalt\n");
    ASSERT_FALSE(assembly.error.has_value()) << assembly.error->message;
    rm machine;
    // The assembler must yield the same records as parse does for the plain commands, so either
    // can feed instructions. Comment and blank lines leave no record, which keeps jump target 1 on
    // r_dec.
    EXPECT_EQ(assembly.program,
              (std::vector<rm::instruction>{machine.parse("r_const 0 3"), machine.parse("r_dec 0"),
                                            machine.parse("r_jumpgz 0 1"), machine.parse("halt")}));
}

TEST(RegisterMachineAssemble, AcceptsTheEdgesOfEachRange) {
    // push takes a full signed byte, while jump starts at 0 and shares its upper end, 127. The
    // last line has no newline and must still be read.
    const auto assembly = assemble_registermachine(
        "push -128\npush 127\njump 127\nr_const 4 -2147483648\nr_const 0 +2147483647\n"
        "r_jumpgz 0 2147483647");
    ASSERT_FALSE(assembly.error.has_value()) << assembly.error->message;
    // An ASSERT, because the next lines index up to 5 and must not run on a shorter program.
    ASSERT_EQ(assembly.program.size(), 6U);
    EXPECT_EQ(assembly.program[0].argument1, -128);
    // -2147483648 is stored in the unsigned operand by its bits, which read as 2147483648.
    EXPECT_EQ(assembly.program[3].argument2, 2147483648U);
    EXPECT_EQ(assembly.program[5].argument2, 2147483647U);
}

struct AssemblyErrorCase {
    const char* name;
    std::string text;
    std::string message;
    // Line and column, both counted from 1; leading spaces count, so HALT after two spaces on the
    // second line is {2, 3}.
    SourcePosition position;
    friend void PrintTo(const AssemblyErrorCase& c, std::ostream* out) { *out << c.name; }
};

class AssemblyError : public testing::TestWithParam<AssemblyErrorCase> {};

TEST_P(AssemblyError, PointsAtTheWord) {
    const auto assembly = assemble_registermachine(GetParam().text);
    ASSERT_TRUE(assembly.error.has_value());
    EXPECT_EQ(assembly.error->message, GetParam().message);
    EXPECT_EQ(assembly.error->position, GetParam().position);
    // The program is dropped whole on an error: in "r_inc 0", newline, "push 5x" the first line
    // was good and is still not returned.
    EXPECT_TRUE(assembly.program.empty());
}

// What parse would cut or skip is an error here: push 200 is refused rather than stored as -56,
// and a word after the last operand is reported. A missing operand is placed just behind the last
// word, so "r_const 0 # five" gives column 10, where the comment plays no part. jump and jumpleq
// stop at 127, while r_jumpgz, with its target in the second operand, goes to 2147483647. The
// message repeats a number as written, even one with 23 digits that fits no integer type.
INSTANTIATE_TEST_SUITE_P(
    RegisterMachine, AssemblyError,
    testing::Values(
        AssemblyErrorCase{"UnknownMnemonic", "frob", "unknown instruction 'frob'", {1, 1}},
        AssemblyErrorCase{"UpperCase", "halt\n  HALT", "unknown instruction 'HALT'", {2, 3}},
        AssemblyErrorCase{"MissingOperand",
                          "push",
                          "expected a number after 'push' but found the end of the line",
                          {1, 5}},
        AssemblyErrorCase{"MissingSecondBeforeComment",
                          "r_const 0 # five",
                          "expected a number after 'r_const' but found the end of the line",
                          {1, 10}},
        AssemblyErrorCase{
            "NotANumber", "push x", "expected a number after 'push' but found 'x'", {1, 6}},
        AssemblyErrorCase{"TrailingLetters",
                          "r_inc 0\npush 5x",
                          "expected a number after 'push' but found '5x'",
                          {2, 6}},
        AssemblyErrorCase{
            "LoneSign", "jump -", "expected a number after 'jump' but found '-'", {1, 6}},
        AssemblyErrorCase{
            "PushTooLarge", "push 200", "number 200 is out of range (-128 to 127)", {1, 6}},
        AssemblyErrorCase{
            "PushTooSmall", "push -129", "number -129 is out of range (-128 to 127)", {1, 6}},
        AssemblyErrorCase{
            "NegativeJump", "jump -1", "jump target -1 is out of range (0 to 127)", {1, 6}},
        AssemblyErrorCase{
            "JumpPastByte", "jumpleq 128", "jump target 128 is out of range (0 to 127)", {1, 9}},
        AssemblyErrorCase{
            "NoSuchRegister", "r_const 5 1", "register 5 is out of range (0 to 4)", {1, 9}},
        AssemblyErrorCase{
            "NoSuchSecondRegister", "r_move 0 -1", "register -1 is out of range (0 to 4)", {1, 10}},
        AssemblyErrorCase{"ConstantPastInt",
                          "r_const 0 2147483648",
                          "number 2147483648 is out of range (-2147483648 to 2147483647)",
                          {1, 11}},
        AssemblyErrorCase{
            "HugeConstant",
            "r_const 0 99999999999999999999999",
            "number 99999999999999999999999 is out of range (-2147483648 to 2147483647)",
            {1, 11}},
        AssemblyErrorCase{"NegativeLongTarget",
                          "r_jumpgz 0 -1",
                          "jump target -1 is out of range (0 to 2147483647)",
                          {1, 12}},
        AssemblyErrorCase{"ExtraOperand", "halt 1", "unexpected '1' after 'halt'", {1, 6}},
        AssemblyErrorCase{"ExtraThirdOperand",
                          "  r_add 0 1 2",
                          "expected the end of the line after '1' but found '2'",
                          {1, 13}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the example programs ----------------------------------------------------------------

struct ExampleCase {
    const char* file;
    // The state expected after the halt; the stack below is listed bottom first.
    Registers registers;
    std::vector<int> stack;
    int cell0;
    friend void PrintTo(const ExampleCase& c, std::ostream* out) { *out << c.file; }
};

class Example : public testing::TestWithParam<ExampleCase> {};

TEST_P(Example, RunsToHalt) {
    // The path is built from VMLAB_SOURCE_DIR, so the test does not depend on the directory it is
    // started in.
    const auto assembly = assemble_registermachine(
        read_file(std::string(VMLAB_SOURCE_DIR) + "/examples/" + GetParam().file));
    // Stops here if the example does not assemble; running an empty program would only hide the
    // message behind failed comparisons.
    ASSERT_FALSE(assembly.error.has_value()) << assembly.error->message;
    rm machine;
    machine.instructions = assembly.program;
    machine.interpret();
    // Running off the end would also stop the machine, so the flag is checked to be sure that the
    // program reached its halt.
    EXPECT_FALSE(machine.not_halted);
    EXPECT_FALSE(machine.exception_set);
    EXPECT_EQ(registers_of(machine), GetParam().registers);
    EXPECT_EQ(machine.vm_stack, GetParam().stack);
    EXPECT_EQ(machine.memory[0], GetParam().cell0);
}

// The countdown pushes 5 first and leaves its registers at zero. The multiplication shows its
// result 42 in three places: reg_c, the stack and memory cell 0.
INSTANTIATE_TEST_SUITE_P(RegisterMachine, Example,
                         testing::Values(ExampleCase{"countdown.reg", {}, {5, 4, 3, 2, 1}, 0},
                                         ExampleCase{"multiply.reg", {6, 0, 42, 0, 0}, {42}, 42}),
                         [](const auto& info) {
                             // A test name may not contain a dot, so it is cut at the first one:
                             // "countdown.reg" gives countdown. Two examples that differ only
                             // after the dot would clash.
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace vmlab
