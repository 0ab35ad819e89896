/*
 * Checks a machine whose program and data share one memory of 100000000 cells, and the reader that
 * turns text into a list of cell values. The tests fill cells with set_memory, call interpret,
 * then read results from the public memory and from snapshot, which carries the counter, the way
 * the run ended and a possible fault. Code 1 adds, 2 subtracts, 3 jumps when a cell is positive
 * and 4 halts; operands are addresses in the cells that follow the code. The counter survives
 * between calls, so a second interpret on one machine shows whether a stop is final.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "formats/memory_image.h"
#include "vm/memorymachine/memorymachine.h"

namespace vmlab {
namespace {

using Cells = std::vector<std::pair<int, int>>;  // address, value

class MemoryMachine : public ::testing::Test {
protected:
    memorymachine vm;

    // The program goes in first, from cell 0 upward, and data second, so a data entry naming a
    // program cell replaces it. Cells named by neither keep the zero of a new machine.
    void write(const std::vector<int>& program, const Cells& data = {}) {
        for (std::size_t i = 0; i < program.size(); ++i) {
            vm.set_memory(static_cast<int>(i), program[i]);
        }
        for (const auto& [address, value] : data)
            vm.set_memory(address, value);
    }
};

TEST_F(MemoryMachine, StartsCleared) {
    EXPECT_NE(vm.snapshot().end, run_end::halted);
    EXPECT_EQ(vm.snapshot().counter, 0);
    EXPECT_FALSE(vm.snapshot().fault);
    EXPECT_EQ(vm.memory[0], 0);
    // 99999999 is the last address; 100000000 is the first one outside.
    EXPECT_EQ(vm.memory[99999999], 0);
}

TEST_F(MemoryMachine, AddAndSubtractWriteTheThirdOperand) {
    write({1, 10, 11, 12, 4}, {{10, 2}, {11, 3}});
    vm.interpret();
    EXPECT_EQ(vm.memory[12], 5);
    // A halt does not move the counter: the add takes cells 0 to 3, so the run stops on the 4 in
    // cell 4.
    EXPECT_EQ(vm.snapshot().counter, 4);
    EXPECT_EQ(vm.snapshot().end, run_end::halted);

    memorymachine sub;
    for (auto [address, value] :
         Cells{{0, 2}, {1, 10}, {2, 11}, {3, 12}, {4, 4}, {10, 2}, {11, 3}}) {
        sub.set_memory(address, value);
    }
    sub.interpret();
    // 2 - 3 = -1 fixes the order: the first operand's cell minus the second's.
    EXPECT_EQ(sub.memory[12], -1);
}

TEST_F(MemoryMachine, ArithmeticWraps) {
    // Cell 11 holds 1 and serves both instructions: INT_MAX + 1 becomes INT_MIN, and INT_MIN - 1
    // becomes INT_MAX.
    write({1, 10, 11, 12, 2, 13, 11, 14, 4}, {{10, INT_MAX}, {11, 1}, {13, INT_MIN}});
    vm.interpret();
    EXPECT_EQ(vm.memory[12], INT_MIN);
    EXPECT_EQ(vm.memory[14], INT_MAX);
}

struct JumpCase {
    int tested;
    int counter_after;  // halts at 3 when falling through, at 10 after the jump
    friend void PrintTo(const JumpCase& c, std::ostream* out) { *out << c.tested; }
};

class MemoryJump : public ::testing::TestWithParam<JumpCase> {};

TEST_P(MemoryJump, JumpsOnlyOnPositive) {
    memorymachine vm;
    // Cell 0 tests cell 20 and jumps to 10. Both ways out hold a 4, so the counter at the halt
    // tells which one was taken.
    for (auto [address, value] : Cells{{0, 3}, {1, 20}, {2, 10}, {3, 4}, {10, 4}}) {
        vm.set_memory(address, value);
    }
    vm.set_memory(20, GetParam().tested);
    vm.interpret();
    EXPECT_EQ(vm.snapshot().counter, GetParam().counter_after) << "tested " << GetParam().tested;
}

INSTANTIATE_TEST_SUITE_P(Values, MemoryJump,
                         ::testing::Values(JumpCase{0, 3}, JumpCase{-1, 3}, JumpCase{INT_MIN, 3},
                                           JumpCase{1, 10}, JumpCase{INT_MAX, 10}));

TEST_F(MemoryMachine, OtherCodesSkipOneCell) {
    // 7, 0 and -3 are no instruction codes, so each moves the counter on by a single cell until it
    // meets the 4 in cell 3.
    write({7, 0, -3, 4});
    vm.interpret();
    EXPECT_EQ(vm.snapshot().counter, 3);
    EXPECT_EQ(vm.snapshot().end, run_end::halted);
}

TEST_F(MemoryMachine, CountdownLoopsUntilZero) {
    // 0: M[20] := M[20] - M[21]; 4: when M[20] > 0 go to 0; 7: halt
    write({2, 20, 21, 20, 3, 20, 0, 4}, {{20, 3}, {21, 1}});
    int subtractions = 0;
    // Three rounds of subtract and jump plus one halt make 7 steps, so the limit of 1000 is not
    // reached and interpret returns false.
    EXPECT_FALSE(vm.interpret(1000, [&](int, const memorymachine::step_record& done) {
        if (done.opcode == memorymachine::SUBTRACT)
            ++subtractions;
    }));
    EXPECT_EQ(subtractions, 3);
    EXPECT_EQ(vm.memory[20], 0);
    EXPECT_EQ(vm.snapshot().counter, 7);
}

TEST_F(MemoryMachine, HaltedMachineStaysOnItsHalt) {
    write({4, 1, 10, 10, 10});
    vm.interpret();
    vm.interpret();
    EXPECT_EQ(vm.snapshot().counter, 0);
    EXPECT_EQ(vm.memory[10], 0);
}

TEST_F(MemoryMachine, ObserverSeesTheInstructionAsDecodedBeforeItRewroteItself) {
    // add 5 6 3 writes 30 into its own target cell
    write({1, 5, 6, 3, 4, 10, 20});
    std::vector<std::pair<std::string, int>> steps;
    // Cells 5 and 6 hold 10 and 20, so the third operand, cell 3, changes from 3 to 30 during the
    // step. The text has to be made before that write, or it would read "add 5 6 30". The written
    // field holds the address stored to; halt stores nothing, so value_or gives -1.
    vm.interpret(10, [&](int, const memorymachine::step_record& done) {
        steps.emplace_back(done.instruction, done.written.value_or(-1));
    });
    EXPECT_EQ(steps, (std::vector<std::pair<std::string, int>>{{"add 5 6 3", 3}, {"halt", -1}}));
    EXPECT_EQ(vm.memory[3], 30);
}

struct FaultCase {
    std::string what;
    std::vector<int> program;
    Cells data;
    int counter;  // where the run stops
    Cells unchanged;
    friend void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.what; }
};

class MemoryFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(MemoryFault, StopsBeforeTouchingMemory) {
    const auto& c = GetParam();
    memorymachine vm;
    for (std::size_t i = 0; i < c.program.size(); ++i)
        vm.set_memory(static_cast<int>(i), c.program[i]);
    for (const auto& [address, value] : c.data)
        vm.set_memory(address, value);
    vm.interpret();
    // The record pairs the kind of fault with the counter. After a jump to a bad target that
    // counter is the target itself, such as -1, not the address of the jump.
    EXPECT_EQ(vm.snapshot().fault,
              (memorymachine::fault_record{memorymachine::MEMORY_OUT_OF_BOUNDS, c.counter}))
        << c.what;
    EXPECT_EQ(vm.snapshot().counter, c.counter) << c.what;
    EXPECT_NE(vm.snapshot().end, run_end::halted);
    for (const auto& [address, value] : c.unchanged)
        EXPECT_EQ(vm.memory[address], value) << c.what;
    vm.interpret();  // a faulted machine stays stopped
    EXPECT_EQ(vm.snapshot().counter, c.counter);
}

// Valid addresses run from 0 to 99999999, and both operand values and the instruction's own cells
// are held to that. An add at 99999998 would need operand cells up to 100000001, so it faults
// where it starts. In the last case cell 99999999 holds 0, which skips one cell and leaves the
// counter at 100000000.
INSTANTIATE_TEST_SUITE_P(
    Addresses, MemoryFault,
    ::testing::Values(
        FaultCase{"add reads below the memory", {1, -1, 11, 12, 4}, {}, 0, {{12, 0}}},
        FaultCase{"add writes past the memory", {1, 10, 11, 100000000, 4}, {}, 0, {}},
        FaultCase{"subtract reads far below", {2, 10, INT_MIN, 12, 4}, {{10, 5}}, 0, {{12, 0}}},
        FaultCase{"jump tests outside", {3, -5, 0, 4}, {}, 0, {}},
        FaultCase{"jump to a negative counter", {3, 10, -1}, {{10, 1}}, -1, {}},
        FaultCase{"jump past the memory", {3, 10, 100000000}, {{10, 1}}, 100000000, {}},
        FaultCase{"add whose operands run off the end",
                  {3, 10, 99999998},
                  {{10, 1}, {99999998, 1}, {99999999, 10}},
                  99999998,
                  {}},
        FaultCase{"jump whose target cell is off the end",
                  {3, 10, 99999998},
                  {{10, 1}, {99999998, 3}, {99999999, 10}},
                  99999998,
                  {}},
        FaultCase{"no-ops walk off the end", {3, 10, 99999999}, {{10, 1}}, 100000000, {}}));

TEST_F(MemoryMachine, LastCellsStillRun) {
    // jump to 99999997, where a jump-if-positive fills the last three cells
    write({3, 10, 99999997}, {{10, 1}, {20, 4}, {99999997, 3}, {99999998, 10}, {99999999, 20}});
    // The jump's cells end exactly at 99999999, one lower than in the case that faults. Cell 10
    // holds 1, so control goes to cell 20, which halts.
    vm.interpret();
    EXPECT_EQ(vm.snapshot().end, run_end::halted);
    EXPECT_EQ(vm.snapshot().counter, 20);
}

TEST_F(MemoryMachine, PrintMemoryWritesExistingCellsOnly) {
    vm.set_memory(0, 4);
    vm.set_memory(2, -7);
    vm.set_memory(-1, 3);         // outside: nothing happens
    vm.set_memory(100000000, 3);  // outside: nothing happens
    testing::internal::CaptureStdout();
    vm.print_memory(3);
    vm.print_memory(0);
    vm.print_memory(-2);
    // A space follows each value, and the unset cell 1 prints as 0. Counts of 0 and -2 give just
    // the newline.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "4 0 -7 \n\n\n");
    EXPECT_EQ(vm.snapshot().memory.at(-1), 0);
    EXPECT_EQ(vm.snapshot().memory.at(100000000), 0);
}

TEST_F(MemoryMachine, InstructionTextNamesOperands) {
    write({1, 10, 11, 12, 3, 10, 0, 4, 9});
    EXPECT_EQ(vm.instruction_at(0), "add 10 11 12");
    EXPECT_EQ(vm.instruction_at(4), "jpos 10 0");
    EXPECT_EQ(vm.instruction_at(7), "halt");
    EXPECT_EQ(vm.instruction_at(8), "nop 9");
    vm.set_memory(99999999, 1);
    // The three operand cells would lie at 100000000 and beyond, and they show as 0.
    EXPECT_EQ(vm.instruction_at(99999999), "add 0 0 0");
}

// The memory image text.

TEST(MemoryImageText, ReadsNumbersAndSkipsComments) {
    // A carriage return counts as white space, a plus sign is accepted, and # ends a number with
    // no space before it.
    const MemoryImage image = read_memory_image(
        "# countdown\n2 20 21 20   # subtract\n\t3 20 0\r\n+4 -2147483648 2147483647#x\n");
    ASSERT_FALSE(image.error) << image.error->message;
    EXPECT_EQ(image.cells, (std::vector<int>{2, 20, 21, 20, 3, 20, 0, 4, INT_MIN, INT_MAX}));
    EXPECT_TRUE(read_memory_image("").cells.empty());
    EXPECT_FALSE(read_memory_image(" \n# nothing").error);
}

struct ImageErrorCase {
    std::string text;
    std::string message;
    SourcePosition position;
    friend void PrintTo(const ImageErrorCase& c, std::ostream* out) { *out << c.text; }
};

class MemoryImageError : public ::testing::TestWithParam<ImageErrorCase> {};

TEST_P(MemoryImageError, ReportsTheWord) {
    const auto& c = GetParam();
    const MemoryImage image = read_memory_image(c.text);
    ASSERT_TRUE(image.error) << c.text;
    EXPECT_EQ(image.error->message, c.message);
    EXPECT_EQ(image.error->position, c.position);
    // An error leaves no partial result: in "1 x" the 1 was a good number and is still not
    // returned.
    EXPECT_TRUE(image.cells.empty());
}

// Positions are line and column, both from 1: two spaces on the second line put 2147483648 at {2,
// 3}. A word is reported whole, so "1,2" is not read as 1. The range cases lie one past each end
// of int.
INSTANTIATE_TEST_SUITE_P(
    Texts, MemoryImageError,
    ::testing::Values(
        ImageErrorCase{"1 x", "expected a number but found 'x'", {1, 3}},
        ImageErrorCase{"1,2", "expected a number but found '1,2'", {1, 1}},
        ImageErrorCase{"+-1", "expected a number but found '+-1'", {1, 1}},
        ImageErrorCase{"-", "expected a number but found '-'", {1, 1}},
        ImageErrorCase{"1\n  2147483648",
                       "number 2147483648 is out of range (-2147483648 to 2147483647)",
                       {2, 3}},
        ImageErrorCase{"-2147483649",
                       "number -2147483649 is out of range (-2147483648 to 2147483647)",
                       {1, 1}}));

}  // namespace
}  // namespace vmlab
