/*
 * Runs short hand-written programs on the stack machine and checks the state each leaves behind:
 * output, operand stack, memory, instruction counter and the halt and fault flags. Programs that
 * can be judged from one run go through a helper that loads and interprets them on construction,
 * and two tables of cases feed it, one for exact output and one for faults. The later tests drive
 * a machine directly, because they seed memory, load a second program, limit the steps or replace
 * the output stream.
 */
#include "vm/stackmachine/stackmachine.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <streambuf>

#include "support/printers.h"

namespace vmlab {

namespace {

using I = StackmachineInstruction;
using Program = std::vector<StackmachineInstruction>;

// A machine with its output captured; the memory is lazily zeroed, so making one per test is
// cheap.
struct Machine {
    std::ostringstream out;
    // Declared after `out` because its initialiser takes the address of `out`; members are
    // destroyed in reverse order, so the stream also outlives the machine that points to it.
    std::unique_ptr<stackmachine> vm = std::make_unique<stackmachine>(&out);

    // The run is over when construction ends, so tests see just the final state. There is no step
    // limit here: a program that loops for ever would hang the test.
    explicit Machine(Program program) {
        vm->set_program_text(std::move(program));
        vm->interpret();
    }
};

// Captures cannot be nested, since googletest allows one stdout capture at a time; `action` must
// not call this function again.
std::string captured_stdout(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

struct OutputCase {
    const char* name;
    Program program;
    std::string output;
    // googletest finds this by argument-dependent lookup and shows the case's name in a failure
    // instead of the raw bytes of the struct.
    friend void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }
};

class Outputs : public testing::TestWithParam<OutputCase> {};

TEST_P(Outputs, WritesExactly) {
    Machine machine(GetParam().program);
    EXPECT_EQ(machine.out.str(), GetParam().output);
    EXPECT_FALSE(machine.vm->exception_set);
}

// Operands are taken in push order: 2 then 5 gives 2 - 5 = -3. SubWraps goes through -2147483647,
// and taking 2 more wraps to 2147483647. CopyOverSwap runs [1,2], Over [1,2,1], print 1, Swap
// [2,1], print 1, Copy [2,2], print 2 and 2. Names become part of the test names, so they must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    StackMachine, Outputs,
    testing::Values(
        OutputCase{
            "SubtractsTopFromSecond", {{I::Push, 2}, {I::Push, 5}, I::Sub, I::PrintInt}, "-3"},
        OutputCase{"NoSeparator", {{I::Push, 1}, I::PrintInt, {I::Push, 2}, I::PrintInt}, "12"},
        OutputCase{"StoreThenLoad",
                   {{I::Push, 42}, {I::Push, 7}, I::Store, {I::Push, 7}, I::Load, I::PrintInt},
                   "42"},
        OutputCase{"LastValidAddress",
                   {{I::Push, 5},
                    {I::Push, 99999999},
                    I::Store,
                    {I::Push, 99999999},
                    I::Load,
                    I::PrintInt},
                   "5"},
        OutputCase{
            "AddWraps", {{I::Push, 2147483647}, {I::Push, 1}, I::Add, I::PrintInt}, "-2147483648"},
        OutputCase{"SubWraps",
                   {{I::Push, 0}, {I::Push, 2147483647}, I::Sub, {I::Push, 2}, I::Sub, I::PrintInt},
                   "2147483647"},
        OutputCase{"CopyOverSwap",
                   {{I::Push, 1},
                    {I::Push, 2},
                    I::Over,
                    I::PrintInt,
                    I::Swap,
                    I::PrintInt,
                    I::Copy,
                    I::PrintInt,
                    I::PrintInt},
                   "1122"},
        OutputCase{"JumpleqJumpsOnZeroAndPops",
                   {{I::Push, 0},
                    {I::Jumpleq, 4},
                    {I::Push, 9},
                    I::PrintInt,
                    {I::Push, 1},
                    {I::Jumpleq, 8},
                    {I::Push, 7},
                    I::PrintInt},
                   "7"},
        OutputCase{"JumpTargetIsNoOp", {{I::JumpTarget, 3}, {I::Push, 4}, I::PrintInt}, "4"},
        OutputCase{"HaltStopsBeforeTheRest",
                   {{I::Push, 1}, I::PrintInt, I::Halt, {I::Push, 2}, I::PrintInt},
                   "1"},
        OutputCase{"UnknownOpcodeIsNoOp",
                   {I(static_cast<I::Type>(99), 5), {I::Push, 6}, I::PrintInt},
                   "6"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FaultCase {
    const char* name;
    Program program;
    stackmachine::exception kind;
    int counter;  // where the counter stands after the run
    // Bottom first, as left by the fault: {3, -5} means -5 was on top.
    std::vector<int> stack;
    friend void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }
};

class Faults : public testing::TestWithParam<FaultCase> {};

// The counter ends one past the instruction that faulted: in StoreBadAddress the Store at index 2
// faults, the counter is 3 and the Push at index 3 does not run. A fault ends the run without
// clearing `not_halted`, so the two ways of stopping can be told apart.
TEST_P(Faults, RecordKindAndKeepOperands) {
    Machine machine(GetParam().program);
    ASSERT_TRUE(machine.vm->exception_set);
    EXPECT_EQ(machine.vm->exception_type, GetParam().kind);
    EXPECT_EQ(machine.vm->instruction_counter, GetParam().counter);
    EXPECT_EQ(machine.vm->vm_stack, GetParam().stack);
    EXPECT_TRUE(machine.vm->not_halted);
    EXPECT_EQ(machine.out.str(), "");
}

// Operands are checked before they are popped, so a failing instruction leaves the stack as it
// found it: Add with a single 1 keeps that 1. Address 100000000 is the first one past the end,
// next to the 99999999 that the output cases use successfully.
INSTANTIATE_TEST_SUITE_P(
    StackMachine, Faults,
    testing::Values(
        FaultCase{"LoadPastEnd",
                  {{I::Push, 100000000}, I::Load},
                  stackmachine::MEMORY_OUT_OF_BOUNDS,
                  2,
                  {100000000}},
        FaultCase{
            "LoadNegative", {{I::Push, -1}, I::Load}, stackmachine::MEMORY_OUT_OF_BOUNDS, 2, {-1}},
        FaultCase{"LoadEmpty", {I::Load}, stackmachine::STACK_POP_FROM_EMPTY, 1, {}},
        FaultCase{
            "StoreOneValue", {{I::Push, 3}, I::Store}, stackmachine::STACK_POP_FROM_EMPTY, 2, {3}},
        FaultCase{"StoreBadAddress",
                  {{I::Push, 3}, {I::Push, -5}, I::Store, {I::Push, 1}},
                  stackmachine::MEMORY_OUT_OF_BOUNDS,
                  3,
                  {3, -5}},
        FaultCase{"DropEmpty", {I::Drop}, stackmachine::STACK_POP_FROM_EMPTY, 1, {}},
        FaultCase{
            "AddOneValue", {{I::Push, 1}, I::Add}, stackmachine::STACK_POP_FROM_EMPTY, 2, {1}},
        FaultCase{"SubEmpty", {I::Sub}, stackmachine::STACK_POP_FROM_EMPTY, 1, {}},
        FaultCase{"JumpleqEmpty", {I::Jumpleq}, stackmachine::STACK_POP_FROM_EMPTY, 1, {}},
        FaultCase{"PrintIntEmptyWritesNothing",
                  {{I::Push, 1}, I::Drop, I::PrintInt},
                  stackmachine::STACK_POP_FROM_EMPTY,
                  3,
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike Drop or Add, these three do nothing when the stack is too short: Copy needs one value,
// Swap and Over need two.
TEST(StackMachine, ShortStackNoOpsDoNotFault) {
    Machine empty({I::Copy, I::Swap, I::Over});
    EXPECT_FALSE(empty.vm->exception_set);
    EXPECT_TRUE(empty.vm->vm_stack.empty());
    Machine one({{I::Push, 4}, I::Over, I::Swap});
    EXPECT_FALSE(one.vm->exception_set);
    EXPECT_EQ(one.vm->vm_stack, std::vector<int>{4});
}

TEST(StackMachine, CounterWhereTheRunEnds) {
    EXPECT_EQ(Machine({{I::Push, 1}, {I::Push, 2}}).vm->instruction_counter, 2);  // ran out
    Machine halted({{I::Push, 1}, I::Halt, {I::Push, 2}});
    EXPECT_FALSE(halted.vm->not_halted);
    // Halt sits at index 1 and the counter has already moved past it.
    EXPECT_EQ(halted.vm->instruction_counter, 2);
    // A jump out of the program leaves the counter at the target itself, here 7 in a program of
    // two instructions.
    EXPECT_EQ(Machine({{I::Jump, 7}, I::Halt}).vm->instruction_counter, 7);
    // A negative target is past the end for the unsigned comparison.
    Machine negative({{I::Jump, -3}, I::Halt});
    EXPECT_EQ(negative.vm->instruction_counter, -3);
    EXPECT_TRUE(negative.vm->not_halted);
    // The most negative target wraps when one is subtracted, instead of overflowing.
    EXPECT_EQ(Machine({{I::Jump, -2147483647 - 1}}).vm->instruction_counter, -2147483647 - 1);
}

// Cell 0 holds the count. Each pass loads it, prints it, stores it less one and jumps to 0 with
// the stack empty again, giving 3, 2, 1. When 0 is loaded, Jumpleq goes to the Halt at index 12.
TEST(StackMachine, JumpZeroRestartsAndSecondInterpretResumes) {
    std::ostringstream out;
    stackmachine vm(&out);
    // Counts down from 3, printing each value, with a backward jump to 0.
    vm.set_program_text({{I::Push, 0},
                         I::Load,
                         I::Copy,
                         {I::Jumpleq, 12},
                         I::Copy,
                         I::PrintInt,
                         {I::Push, 1},
                         I::Sub,
                         {I::Push, 0},
                         I::Store,
                         {I::Jump, 0},
                         I::Halt,
                         I::Halt});
    vm.set_memory(0, 3);
    vm.interpret();
    EXPECT_EQ(out.str(), "321");
    EXPECT_FALSE(vm.not_halted);
    const int counter = vm.instruction_counter;
    vm.interpret();  // a halted machine stays halted
    EXPECT_EQ(vm.instruction_counter, counter);

    // A new program on a used machine starts at the old counter; nothing is reset.
    stackmachine fresh(&out);
    fresh.set_program_text({{I::Push, 1}, {I::Push, 2}});
    fresh.interpret();
    // The first program left the counter at 2 and [1, 2] on the stack, so this one begins at its
    // third instruction and pushes just the 3.
    fresh.set_program_text({{I::Push, 1}, {I::Push, 2}, {I::Push, 3}});
    fresh.interpret();
    EXPECT_EQ(fresh.vm_stack, (std::vector<int>{1, 2, 3}));
}

TEST(StackMachine, StepLimitStopsAndObserves) {
    std::ostringstream out;
    stackmachine vm(&out);
    vm.set_program_text({{I::Jump, 0}});
    int observed = 0;
    // True means the step limit stopped the run with work left. The observer is called once per
    // step, and the counter it gets is 0 each time because the jump targets itself.
    EXPECT_TRUE(vm.interpret(5, [&](int counter, const StackmachineInstruction& instruction) {
        EXPECT_EQ(counter, 0);
        EXPECT_EQ(instruction.type, I::Jump);
        ++observed;
    }));
    EXPECT_EQ(observed, 5);
    stackmachine finite(&out);
    finite.set_program_text({{I::Push, 1}});
    // One instruction fits within five steps, so the program runs out first and the result is
    // false.
    EXPECT_FALSE(finite.interpret(5));
    EXPECT_FALSE(finite.interpret(0));  // nothing left to run
}

TEST(StackMachine, PrintingOperations) {
    std::ostringstream out;
    stackmachine vm(&out);
    EXPECT_EQ(captured_stdout([&] { vm.print_memory(3); }), "0 0 0 \n");
    EXPECT_EQ(captured_stdout([&] { vm.print_memory(0); }), "\n");
    // A negative count prints the same as zero: just the newline.
    EXPECT_EQ(captured_stdout([&] { vm.print_memory(-4); }), "\n");
    vm.set_memory(1, -7);
    EXPECT_EQ(captured_stdout([&] { vm.print_memory(2); }), "0 -7 \n");
    // With no program loaded nothing is written, not even the newline that an empty stack or an
    // empty memory range gives.
    EXPECT_EQ(captured_stdout([&] { vm.print_instructions(); }), "");
    // Every printing operation writes to standard output; only PrintInt writes to the
    // machine's output, so that a program's output stays apart from inspection.
    EXPECT_EQ(captured_stdout([&] { vm.print_stack(); }), "\n");
    vm.vm_stack = {1, 2};
    EXPECT_EQ(captured_stdout([&] { vm.print_stack(); }), "1 2 \n");
    EXPECT_EQ(out.str(), "");
}

// Valid addresses run from 0 to `memory_size - 1`. The first two calls name the cells just outside
// either end, and the third the last cell inside.
TEST(StackMachine, MemoryOperationsStayInsideTheBlock) {
    std::ostringstream out;
    stackmachine vm(&out);
    vm.set_memory(-1, 5);
    vm.set_memory(stackmachine::memory_size, 5);
    vm.set_memory(stackmachine::memory_size - 1, 9);
    EXPECT_EQ(vm.memory[stackmachine::memory_size - 1], 9);
}

// The pointer has the interface's type, so the machine is deleted through `base_vm`; that needs a
// virtual destructor there, or the delete would be undefined behaviour.
TEST(StackMachine, WorksThroughTheInterfaceAndFreesOnDelete) {
    std::ostringstream out;
    std::unique_ptr<base_vm<StackmachineInstruction>> vm = std::make_unique<stackmachine>(&out);
    vm->set_program_text({{I::Push, 8}, I::PrintInt});
    vm->interpret();
    EXPECT_EQ(out.str(), "8");
}

}  // namespace
}  // namespace vmlab

namespace vmlab {
namespace {

// A stream that fails every write and then throws, as a full disk can make it.
struct FailingBuffer : std::streambuf {
    // The buffer has no put area, so each character written arrives here, and returning eof
    // reports that it could not be stored.
    int overflow(int) override { return traits_type::eof(); }
};

TEST(StackMachine, ThrowingOutputLeavesTheCounterWhereTheRunStopped) {
    FailingBuffer buffer;
    std::ostream out(&buffer);
    // Without this mask a failed write would just set badbit on the stream, and nothing would be
    // thrown out of `interpret`.
    out.exceptions(std::ios::badbit);
    stackmachine vm(&out);
    vm.set_program_text({{I::Push, 1}, {I::Push, 2}, {I::PrintInt, 0}, {I::Halt, 0}});
    EXPECT_THROW(vm.interpret(), std::ios::failure);
    // The counter stays on the PrintInt at index 2, not one past it as after a machine fault, and
    // the 2 it was printing is still on the stack.
    EXPECT_EQ(vm.instruction_counter, 2);
    EXPECT_EQ(vm.vm_stack, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace vmlab
