/*
 * Checks the register machine whose interpret loop works on a window of sixteen records and keeps
 * its counter to itself. A test loads command text, which appends records, runs the machine and
 * compares registers, stack and memory with values worked out by hand or with a plain
 * registermachine given the same program. How a run ended is read from snapshot(), since interpret
 * leaves the halt flag and the counter member as it found them. Fixture tests plant a marker in
 * that member and check it afterwards, so a test that moves it must put it back.
 */
#include "vm/inlined-inner-loop/inlined-registermachine.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/registermachine_assembly.h"
#include "vm/registermachine/registermachine.h"

namespace vmlab {
namespace registermachine_isa {

// Failing expectations print the command, not bytes.
void PrintTo(const instruction& instr, std::ostream* out) {
    *out << disassemble(instr);
}

}  // namespace registermachine_isa

namespace {

using irm = inlined_registermachine;
using Registers = std::array<int, 5>;
using Records = std::vector<irm::instruction>;

// The array index is the register number used in the program text: 0 is reg_a and 4 is reg_e. One
// comparison then also catches a write to a register the program should not touch.
Registers registers_of(const irm& m) {
    return {m.reg_a, m.reg_b, m.reg_c, m.reg_d, m.reg_e};
}

// Captures do not nest in googletest, so the action must not capture stdout itself.
std::string captured_stdout(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

// A machine whose data-member counter holds a marker, to show that interpret leaves it alone.
class Inlined : public testing::Test {
protected:
    // Differs from the 0 a fresh machine starts with, so both a reset and a step of the member
    // would show.
    static constexpr int kMarker = 7;
    irm machine;

    void SetUp() override { machine.instruction_counter = kMarker; }
    void TearDown() override { EXPECT_EQ(machine.instruction_counter, kMarker); }

    // Loading appends, so a second call on the same machine would run the first text again from
    // its start. There is no step limit here: the text must end by itself.
    Registers run(const std::string& text) {
        machine.set_program_text(text);
        machine.interpret();
        return registers_of(machine);
    }
};

TEST(InlinedRegisterMachine, SharesTheRecordOfTheRegisterMachine) {
    // One record type for both machines lets a program assembled for one be assigned to the other,
    // as the example test at the end does.
    static_assert(std::is_same_v<irm::instruction, registermachine::instruction>);
    static_assert(std::is_same_v<irm::operation_type, registermachine::operation_type>);
    // Pins two enumerator values, so reordering either enumeration stops the build.
    static_assert(irm::R_JUMPGZ == 18 && irm::STACK_POP_FROM_EMPTY == 1);
}

TEST_F(Inlined, CountdownReturnsAtHalt) {
    // Register 0 goes 3, 2, 1, 0; the jump back to index 1 is taken twice and then falls through
    // to the HALT at index 3, which is the run_counter expected below. not_halted stays true even
    // so, because interpret does not write it.
    EXPECT_EQ(run("r_const 0 3\nr_dec 0\nr_jumpgz 0 1\nhalt"), Registers{});
    EXPECT_TRUE(machine.not_halted);
    EXPECT_FALSE(machine.exception_set);
    EXPECT_EQ(machine.snapshot().end, run_end::halted);
    EXPECT_EQ(machine.snapshot().run_counter, 3);
    EXPECT_FALSE(machine.running());
}

// ---- loading -----------------------------------------------------------------------------

struct LoadCase {
    // Also becomes part of the test's name through the lambda at the end of the suite, so it must
    // be unique and made of letters and digits.
    const char* name;
    std::string text;
    Records records;
    friend void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }
};

class Load : public testing::TestWithParam<LoadCase> {};

TEST_P(Load, AppendsOneRecordPerLine) {
    irm machine;
    machine.set_program_text(GetParam().text);
    EXPECT_EQ(machine.instructions, GetParam().records);
}

// Operands a command lacks load as 0. A blank line between commands still takes an index, as a
// COPY record, so jump targets after it must count it; the newline that ends the last command adds
// nothing.
INSTANTIATE_TEST_SUITE_P(
    InlinedRegisterMachine, Load,
    testing::Values(LoadCase{"FinalNewlineGivesNoRecord",
                             "r_inc 0\nhalt\n",
                             {{irm::R_INC, 0, 0}, {irm::HALT, 0, 0}}},
                    LoadCase{"CarriageReturnsAndIndentTrimmed",
                             "  r_const 1 2\r\n\thalt\r\n",
                             {{irm::R_CONST, 1, 2}, {irm::HALT, 0, 0}}},
                    LoadCase{"SpacesOnlyLineIsCopy",
                             "r_inc 0\n   \nhalt",
                             {{irm::R_INC, 0, 0}, {irm::COPY, 0, 0}, {irm::HALT, 0, 0}}},
                    LoadCase{"EmptyLineInTheMiddleIsCopy",
                             "r_inc 0\n\nhalt",
                             {{irm::R_INC, 0, 0}, {irm::COPY, 0, 0}, {irm::HALT, 0, 0}}},
                    LoadCase{"EmptyTextLoadsNothing", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InlinedRegisterMachineLoad, BadLineLeavesTheLinesBeforeIt) {
    irm machine;
    // The third line throws, which leaves the two records already appended and keeps "r_inc 1"
    // from being read.
    EXPECT_THROW(machine.set_program_text("r_inc 0\nhalt\npush\nr_inc 1"), std::invalid_argument);
    EXPECT_EQ(machine.instructions, (Records{{irm::R_INC, 0, 0}, {irm::HALT, 0, 0}}));
    // The number does not fit an int. It stands in the first line of this text, so nothing is
    // added and the size is still the 2 left by the failure above.
    EXPECT_THROW(machine.set_program_text("r_const 0 99999999999"), std::out_of_range);
    EXPECT_EQ(machine.instructions.size(), 2U);
}

TEST(InlinedRegisterMachineLoad, SetProgramTextTouchesNothingElse) {
    irm machine;
    // Each value differs from that of a fresh machine, so a reset hidden in the loading would be
    // seen.
    machine.reg_c = 4;
    machine.vm_stack = {1};
    machine.not_halted = false;
    machine.set_program_text("halt");
    EXPECT_EQ(machine.reg_c, 4);
    EXPECT_EQ(machine.vm_stack, std::vector<int>{1});
    EXPECT_FALSE(machine.not_halted);
    EXPECT_EQ(machine.instruction_counter, 0);
}

// ---- runs --------------------------------------------------------------------------------

TEST_F(Inlined, SecondProgramIsAppendedAndRunFromTheFirst) {
    machine.set_program_text("r_inc 0\nhalt\n");
    machine.set_program_text("r_inc 1\nhalt\n");
    ASSERT_EQ(machine.instructions.size(), 4U);
    // The first text's HALT at index 1 ends the run, so "r_inc 1" at index 2 is loaded but not
    // reached.
    machine.interpret();
    EXPECT_EQ(registers_of(machine), (Registers{1, 0, 0, 0, 0}));
}

TEST_F(Inlined, SecondInterpretStartsAgainAtTheFirstInstruction) {
    run("r_inc 0\nr_push 0\nhalt");
    // Only the position starts over. Register a goes on from 1 to 2 and the second push lands on
    // top of the first.
    machine.interpret();
    EXPECT_EQ(machine.reg_a, 2);
    EXPECT_EQ(machine.vm_stack, (std::vector<int>{1, 2}));
}

TEST_F(Inlined, FlagsAreNeitherTestedNorChanged) {
    // With these values a loop that tested the flags would stop before r_inc 0, and one that set
    // them would fail the checks after the run.
    machine.not_halted = false;
    machine.exception_set = true;
    machine.exception_type = irm::STACK_POP_FROM_EMPTY;
    EXPECT_EQ(run("r_inc 0\nhalt"), (Registers{1, 0, 0, 0, 0}));
    EXPECT_FALSE(machine.not_halted);
    EXPECT_TRUE(machine.exception_set);
    EXPECT_EQ(machine.exception_type, irm::STACK_POP_FROM_EMPTY);
}

TEST_F(Inlined, StackOperationsArePassedOver) {
    // Run for effect, drop and add would fault on a short stack and "jump 0" would send control
    // back before r_inc 0. Passed over, they leave only the increment.
    EXPECT_EQ(run("push 5\ndrop\nadd\njump 0\nr_inc 0\nhalt"), (Registers{1, 0, 0, 0, 0}));
    EXPECT_TRUE(machine.vm_stack.empty());
    EXPECT_FALSE(machine.exception_set);
}

struct WindowCase {
    const char* name;
    std::string program;
    Registers registers;
    bool halted;  // at a HALT, rather than by leaving the window
    // May lie outside the window, since a jump that leaves it records its target unchanged, -4 for
    // instance.
    int counter;  // the state record's run_counter
    friend void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }
};

class Window : public testing::TestWithParam<WindowCase> {};

TEST_P(Window, ControlNeverLeavesTheWindow) {
    irm machine;
    machine.set_program_text(GetParam().program);
    EXPECT_FALSE(machine.interpret(10000));  // every case ends well before the limit
    EXPECT_EQ(registers_of(machine), GetParam().registers);
    // Compares two truths, so a run that leaves the window must report an end other than halted.
    EXPECT_EQ(machine.snapshot().end == run_end::halted, GetParam().halted);
    EXPECT_EQ(machine.snapshot().run_counter, GetParam().counter);
    EXPECT_EQ(machine.instruction_counter, 0);
    EXPECT_FALSE(machine.exception_set);
}

// Each copy ends in a newline, so further commands can be appended directly to the result.
std::string repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += line + "\n";
    return text;
}

// Indices 0 to 15 form the window, and slots a short program leaves free act as HALT: two
// increments halt at index 2, and a jump to 9 in a three-line program halts at 9. A HALT loaded at
// index 16 takes no part. In the restart case register 1 is 2 - 1 = 1 on the first pass, which
// jumps to 0, and 2 - 2 = 0 on the second, which falls through to the HALT at 4.
INSTANTIATE_TEST_SUITE_P(
    InlinedRegisterMachine, Window,
    testing::Values(
        WindowCase{"ShortProgramHaltsAtTheFilling", "r_inc 0\nr_inc 1", {1, 1, 0, 0, 0}, true, 2},
        WindowCase{"EmptyProgramHaltsAtOnce", "", {}, true, 0},
        WindowCase{"OnlySixteenRecordsTakePart",
                   repeated("r_inc 0", 16) + "halt\nr_inc 1",
                   {16, 0, 0, 0, 0},
                   false,
                   16},
        WindowCase{"JumpPastTheWindowEnds",
                   "r_const 0 1\nr_jumpgz 0 16\nhalt",
                   {1, 0, 0, 0, 0},
                   false,
                   16},
        WindowCase{"JumpIntoTheFillingHalts",
                   "r_const 0 1\nr_jumpgz 0 9\nr_inc 1",
                   {1, 0, 0, 0, 0},
                   true,
                   9},
        WindowCase{
            "NegativeTargetEnds", "r_const 0 1\nr_jumpgz 0 -4\nhalt", {1, 0, 0, 0, 0}, false, -4},
        WindowCase{"LargeTargetEnds",
                   "r_const 0 1\nr_jumpgz 0 -2147483648\nhalt",
                   {1, 0, 0, 0, 0},
                   false,
                   INT_MIN},
        WindowCase{"JumpToZeroTargetRestarts",
                   "r_inc 0\nr_const 1 2\nr_sub 1 0\nr_jumpgz 1 0\nhalt",
                   {2, 0, 0, 0, 0},
                   true,
                   4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Inlined, RegisterOperationsAsExecuteGivesThem) {
    // Arithmetic wraps: register 2 is 9 - INT_MIN = -2147483639, and doubling that gives 18 in
    // register 3. Register 7 does not exist, so its r_const changes nothing, and r_push 200 pushes
    // 0. The 257 shows that the second operand is not cut to a byte.
    EXPECT_EQ(run("r_const 0 2147483647\nr_inc 0\nr_const 1 -2147483648\nr_dec 1\n"
                  "r_const 2 9\nr_sub 2 0\nr_move 3 2\nr_add 3 3\nr_const 7 5\nr_push 200\n"
                  "r_const 4 257\nhalt"),
              (Registers{INT_MIN, INT_MAX, -2147483639, 18, 257}));
    EXPECT_EQ(machine.vm_stack, std::vector<int>{0});
}

TEST_F(Inlined, MemoryThroughRegisters) {
    // r_store takes the address register first and r_load takes it second. 99999999 is the last
    // valid address.
    run("r_const 0 99999999\nr_const 1 6\nr_store 0 1\nr_load 2 0\nhalt");
    EXPECT_EQ(machine.reg_c, 6);
    EXPECT_EQ(machine.memory[99999999], 6);
}

TEST_F(Inlined, AddressOutsideMemoryFaultsAndEndsTheRun) {
    for (const char* access : {"r_load 1 0", "r_store 0 1"}) {
        // A machine for each access, because programs append and the exception flag would carry
        // over from one to the next.
        irm fresh;
        fresh.set_program_text("r_const 1 5\nr_const 0 100000000\n" + std::string(access) +
                               "\nr_inc 2\nhalt");
        fresh.interpret();
        EXPECT_TRUE(fresh.exception_set) << access;
        EXPECT_EQ(fresh.exception_type, irm::MEMORY_OUT_OF_BOUNDS) << access;
        // Register b still holds 5, so the failed load wrote nothing, and register c is 0 because
        // the run ended before r_inc 2.
        EXPECT_EQ(registers_of(fresh), (Registers{100000000, 5, 0, 0, 0})) << access;
        EXPECT_NE(fresh.snapshot().end, run_end::halted);
        // The access stands at index 2, and the counter has already moved past it.
        EXPECT_EQ(fresh.snapshot().run_counter, 3);
        EXPECT_FALSE(fresh.running());
    }
}

TEST_F(Inlined, ExecuteGivesStackOperationsTheirEffect) {
    machine.execute(machine.parse("push 2"));
    machine.execute(machine.parse("push 5"));
    // The top of the stack is the right operand: 2 - 5 = -3.
    machine.execute(machine.parse("sub"));
    EXPECT_EQ(machine.vm_stack, std::vector<int>{-3});
    machine.execute(machine.parse("jump 3"));
    // One less than the target 3, which leaves room for the step a run loop adds after an
    // instruction.
    EXPECT_EQ(machine.instruction_counter, 2);  // execute does move the data member
    // TearDown expects the marker.
    machine.instruction_counter = kMarker;
    // The stack holds only -3, so the second pop of the add finds it empty.
    machine.execute(machine.parse("add"));
    EXPECT_TRUE(machine.exception_set);
    EXPECT_EQ(machine.exception_type, irm::STACK_POP_FROM_EMPTY);
}

// ---- step limit and observer -------------------------------------------------------------

TEST_F(Inlined, ObserverSeesEveryWindowIndex) {
    machine.set_program_text("r_const 0 2\nr_dec 0\nr_jumpgz 0 1\nhalt");
    std::vector<int> seen;
    Records records;
    EXPECT_FALSE(machine.interpret(1000, [&](int counter, const irm::instruction& instr) {
        seen.push_back(counter);
        records.push_back(instr);
    }));
    // The loop body at 1 and 2 runs twice, and the HALT is shown to the observer before it ends
    // the run.
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 1, 2, 3}));
    EXPECT_EQ(records.back(), (irm::instruction{irm::HALT, 0, 0}));
}

TEST_F(Inlined, LimitReachedExactlyAtHaltIsNoLimit) {
    machine.set_program_text("r_inc 0\nhalt");
    // HALT counts as a step, so this program takes exactly 2. interpret returns true only when the
    // limit stopped the run.
    EXPECT_FALSE(machine.interpret(2));
    EXPECT_EQ(machine.snapshot().end, run_end::halted);
    EXPECT_TRUE(machine.interpret(1));  // a new run, stopped before its HALT
}

// ---- printing and the shared operations --------------------------------------------------

TEST_F(Inlined, PrintingAsTheRegisterMachine) {
    machine.set_program_text("r_const 0 4\nr_push 0\nr_push 0\nhalt\n");
    EXPECT_EQ(captured_stdout([&] { machine.print_instructions(); }),
              "r_const\nr_push\nr_push\nhalt\n");
    machine.interpret();
    EXPECT_EQ(captured_stdout([&] { machine.print_stack(); }), "4 4 \n");
    // The two writes after this one lie outside memory and must not reach the cells printed below.
    machine.set_memory(1, -2);
    machine.set_memory(-1, 9);
    machine.set_memory(100000000, 9);
    EXPECT_EQ(captured_stdout([&] { machine.print_memory(2); }), "0 -2 \n");
    EXPECT_EQ(captured_stdout([&] { machine.print_memory(0); }), "\n");
}

TEST(InlinedRegisterMachineShared, FreshMachineAndRegisterAccess) {
    irm machine;
    EXPECT_EQ(registers_of(machine), Registers{});
    EXPECT_TRUE(machine.running());
    EXPECT_EQ(machine.memory[irm::memory_size - 1], 0);
    machine.write_register(4, 3);
    // Only numbers 0 to 4 name a register: writes to others are dropped and reads of them give 0.
    machine.write_register(5, 9);
    machine.write_register(-1, 9);
    EXPECT_EQ(registers_of(machine), (Registers{0, 0, 0, 0, 3}));
    EXPECT_EQ(machine.read_register(5), 0);
    EXPECT_EQ(machine.read_register(-1), 0);
    // The first operand is kept in a signed byte: 200 - 256 = -56.
    EXPECT_EQ(machine.parse("push 200"), (irm::instruction{irm::PUSH, -56, 0}));
    EXPECT_EQ(machine.instruction_to_string({irm::R_DEC, 0, 0}), "r_dec");
}

// ---- the example programs, as `vmlab reg --inlined` runs them ----------------------------

TEST(InlinedRegisterMachineExamples, RunAsOnTheRegisterMachine) {
    for (const char* file : {"countdown.reg", "multiply.reg"}) {
        std::ifstream in(std::string(VMLAB_SOURCE_DIR) + "/examples/" + file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const auto assembly = assemble_registermachine(text.str());
        ASSERT_FALSE(assembly.error.has_value()) << file;
        // A longer program would be cut at the window here but run in full on the plain machine,
        // so the comparison would mean nothing.
        ASSERT_LE(assembly.program.size(), std::size_t{irm::window_size}) << file;
        irm inlined;
        registermachine plain;
        inlined.instructions = assembly.program;
        plain.instructions = assembly.program;
        inlined.interpret();
        plain.interpret();
        EXPECT_EQ(inlined.snapshot().end, run_end::halted) << file;
        EXPECT_EQ(registers_of(inlined),
                  (Registers{plain.reg_a, plain.reg_b, plain.reg_c, plain.reg_d, plain.reg_e}))
            << file;
        EXPECT_EQ(inlined.vm_stack, plain.vm_stack) << file;
        EXPECT_EQ(inlined.memory[0], plain.memory[0]) << file;
    }
}

}  // namespace
}  // namespace vmlab

namespace vmlab {
namespace {

// The rest of the stack limit is the machine contract's: unlike the others, this machine does
// not run on after it, since every run starts again at the window's start.
TEST(InlinedRegisterMachineRun, StackLimitEndsAPushingLoop) {
    inlined_registermachine machine;
    // Register 0 stays 1, so the loop pushes for ever, and with no step limit only the limit of 3
    // on the stack can end it.
    machine.set_program_text("r_const 0 1\nr_push 0\nr_jumpgz 0 1");
    EXPECT_EQ(machine.run(run_limits{no_step_limit, 3}), run_end::stack_limit);
    EXPECT_EQ(machine.snapshot().end, run_end::stack_limit);
    EXPECT_FALSE(machine.running());
}

}  // namespace
}  // namespace vmlab
