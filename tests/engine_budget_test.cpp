// Runs under a step budget and a stack limit: every engine stops at exactly the step at which the
// reference loop stops, with the same end, counter, stack, memory and output, whether the budget
// runs out before a jump, a print, a store, or on the step of a fault; and the fast engine does
// it on its translated code rather than on the reference loop.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/frontend.h"
#include "support/compile_source.h"
#include "support/engine_cases.h"
#include "support/program_generator.h"
#include "vm/engines.h"
#include "vm/fast/fast_stackmachine.h"
#include "vm/fast/fast_translator.h"
#include "vm/jit/jit_stackmachine.h"

namespace vmlab {
namespace {

using I = StackmachineInstruction;

constexpr int cells_compared = 64;

// Everything a run leaves that a user can see.
struct Outcome {
    run_end end = run_end::ran_out;
    bool halted = false;
    bool faulted = false;
    int fault = 0;
    int counter = 0;
    std::vector<int> stack;
    std::vector<int> cells;
    std::string output;

    friend bool operator==(const Outcome&, const Outcome&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Outcome& o) {
        out << "end " << static_cast<int>(o.end) << (o.halted ? " halted" : "")
            << (o.faulted ? " fault " + std::to_string(o.fault) : "") << " counter " << o.counter
            << " stack";
        for (int value : o.stack)
            out << ' ' << value;
        out << " output \"" << o.output << "\" cells";
        for (int value : o.cells)
            out << ' ' << value;
        return out;
    }
};

// One machine of an engine, put back to its fresh state before every run (a machine's memory
// block is costly to make).
class Runner {
public:
    explicit Runner(Engine engine) : machine_(make_stackmachine(engine, &out_)) {}
    // The fast engine with its operations chosen by a switch rather than threaded.
    explicit Runner(fast_stackmachine::dispatch how)
        : machine_(std::make_unique<fast_stackmachine>(
              &out_, fast_stackmachine::options{how, FastTranslation{}})) {}

    Outcome run(const Bytecode& program, run_limits limits) {
        machine_->reset();
        // Only the compared cells are cleared (a fresh memory costs its whole block under the
        // sanitizers); a cell written elsewhere is left alike on every engine, since each ran
        // the same programs to the same state before.
        for (int address = 0; address < cells_compared; ++address)
            machine_->set_memory(address, 0);
        out_.str("");
        machine_->set_program_text(program);
        Outcome outcome;
        outcome.end = machine_->run(limits);
        outcome.halted = !machine_->not_halted;
        outcome.faulted = machine_->exception_set;
        outcome.fault = outcome.faulted ? static_cast<int>(machine_->exception_type) : 0;
        outcome.counter = machine_->instruction_counter;
        outcome.stack = machine_->vm_stack;
        for (int address = 0; address < cells_compared; ++address)
            outcome.cells.push_back(machine_->memory[address]);
        outcome.output = out_.str();
        return outcome;
    }

    // For the fast engine and the native tier (a fast engine underneath): whether the last run
    // went through translated code.
    bool ran_translated() const {
        const auto* fast = dynamic_cast<const fast_stackmachine*>(machine_.get());
        return fast != nullptr && fast->ran_translated();
    }

    // For the native tier: whether the last run went through machine code.
    bool ran_native() const {
#if VMLAB_HAVE_JIT
        const auto* native = dynamic_cast<const jit_stackmachine*>(machine_.get());
        return native != nullptr && native->ran_native();
#else
        return false;
#endif
    }

private:
    std::ostringstream out_;
    std::unique_ptr<stackmachine> machine_;
};

std::vector<Engine> engines_beside_the_reference() {
    std::vector<Engine> engines{Engine::Fast};
    if (engine_available(Engine::Jit))
        engines.push_back(Engine::Jit);
    return engines;
}

// One runner of each engine for the whole suite.
Runner& runner(Engine engine) {
    static Runner reference(Engine::Reference);
    static Runner fast(Engine::Fast);
    static std::unique_ptr<Runner> native =
        engine_available(Engine::Jit) ? std::make_unique<Runner>(Engine::Jit) : nullptr;
    switch (engine) {
        case Engine::Reference: return reference;
        case Engine::Fast: return fast;
        case Engine::Jit: return *native;
    }
    return reference;
}

// Steps the reference takes to its end, or `cap` when it takes more.
std::uint64_t steps_to_end(const Bytecode& program, std::uint64_t cap) {
    std::ostringstream out;
    stackmachine machine(&out);
    machine.set_program_text(program);
    std::uint64_t steps = 0;
    machine.interpret(cap, [&](int, const I&) { ++steps; });
    return steps;
}

// The budgets worth trying for a run of `total` steps: every one up to `every`, then a spread
// of them, and those around the end.
std::vector<std::uint64_t> budgets_for(std::uint64_t total, std::uint64_t every) {
    std::vector<std::uint64_t> budgets;
    for (std::uint64_t budget = 0; budget <= total + 1 && budget <= every; ++budget)
        budgets.push_back(budget);
    for (std::uint64_t budget = every + 7; budget + 1 < total; budget += total / 97 + 1)
        budgets.push_back(budget);
    for (std::uint64_t budget : {total - 1, total, total + 1}) {
        if (budget > every)
            budgets.push_back(budget);
    }
    return budgets;
}

// How many runs of the fast engine went through its translation, and of the native tier through
// machine code.
struct Translated {
    int fast = 0;
    int native = 0;
};

// Every budget of budgets_for, under each stack limit given, on every engine against the
// reference.
Translated expect_same_stops(const std::string& name, const Bytecode& program,
                             std::vector<std::size_t> stack_limits = {no_stack_limit},
                             std::uint64_t every = 400) {
    const std::uint64_t total = steps_to_end(program, 100000);
    Translated translated;
    for (std::size_t max_stack : stack_limits) {
        for (std::uint64_t budget : budgets_for(total, every)) {
            const run_limits limits{budget, max_stack};
            const Outcome expected = runner(Engine::Reference).run(program, limits);
            for (Engine engine : engines_beside_the_reference()) {
                const Outcome got = runner(engine).run(program, limits);
                if (engine == Engine::Fast && runner(engine).ran_translated())
                    ++translated.fast;
                if (engine == Engine::Jit && runner(engine).ran_native())
                    ++translated.native;
                EXPECT_EQ(got, expected) << name << " on " << engine_name(engine) << ", budget "
                                         << budget << ", stack limit " << max_stack << "\n"
                                         << listing(program);
                if (got != expected)
                    return translated;
            }
        }
    }
    return translated;
}

// ---- Where the budget runs out ------------------------------------------------------------

struct StopCase {
    const char* name;
    Bytecode program;
    std::uint64_t budget;
    run_end end;
    int counter;
    std::vector<int> stack;
    const char* output;
    friend void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }
};

class BudgetStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(BudgetStop, EveryEngineStopsThereAsTheReferenceDoes) {
    const StopCase& c = GetParam();
    const Outcome expected = runner(Engine::Reference).run(c.program, {c.budget, no_stack_limit});
    EXPECT_EQ(expected.end, c.end);
    EXPECT_EQ(expected.counter, c.counter);
    EXPECT_EQ(expected.stack, c.stack);
    EXPECT_EQ(expected.output, c.output);
    for (Engine engine : engines_beside_the_reference()) {
        EXPECT_EQ(runner(engine).run(c.program, {c.budget, no_stack_limit}), expected)
            << engine_name(engine);
    }
}

// A loop that prints 3, 2, 1 and stores each value in cell 5, then faults on a bad load.
Bytecode countdown_that_faults() {
    return {{I::Push, 3},                // 0
            {I::Push, 5},     I::Store,  // 1, 2: [5] := 3
            {I::Push, 5},     I::Load,   // 3, 4
            {I::Jumpleq, 14},            // 5: out of the loop at 0
            {I::Push, 5},     I::Load,   // 6, 7
            I::PrintInt,                 // 8
            {I::Push, 5},     I::Load,   // 9, 10
            {I::Push, 1},     I::Sub,    // 11, 12
            {I::Jump, 1},                // 13: [5] := [5] - 1, again
            {I::Push, -1},    I::Load};  // 14, 15: faults
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, BudgetStop,
    ::testing::Values(
        StopCase{"NoBudget", countdown_that_faults(), 0, run_end::step_limit, 0, {}, ""},
        StopCase{"BeforeTheStore", countdown_that_faults(), 2, run_end::step_limit, 2, {3, 5}, ""},
        StopCase{"AfterTheStore", countdown_that_faults(), 3, run_end::step_limit, 3, {}, ""},
        StopCase{"BeforeThePrint", countdown_that_faults(), 8, run_end::step_limit, 8, {3}, ""},
        StopCase{"AfterThePrint", countdown_that_faults(), 9, run_end::step_limit, 9, {}, "3"},
        StopCase{
            "BeforeTheJumpBack", countdown_that_faults(), 13, run_end::step_limit, 13, {2}, "3"},
        StopCase{"AfterTheJumpBack", countdown_that_faults(), 14, run_end::step_limit, 1, {2}, "3"},
        StopCase{
            "BeforeTheFault", countdown_that_faults(), 46, run_end::step_limit, 15, {-1}, "321"},
        StopCase{
            "FaultOnTheLastStep", countdown_that_faults(), 47, run_end::faulted, 16, {-1}, "321"},
        StopCase{
            "FaultWellWithin", countdown_that_faults(), 1000, run_end::faulted, 16, {-1}, "321"},
        // Budgets beyond what the native tier counts in (2^62) and near the top of the range.
        StopCase{"BudgetPastTwoToThe62",
                 countdown_that_faults(),
                 std::uint64_t{1} << 63,
                 run_end::faulted,
                 16,
                 {-1},
                 "321"},
        StopCase{"BudgetOneShortOfNone",
                 countdown_that_faults(),
                 no_step_limit - 1,
                 run_end::faulted,
                 16,
                 {-1},
                 "321"},
        StopCase{"HaltOnTheLastStep",
                 {{I::Push, 1}, I::Halt, I::PrintInt},
                 2,
                 run_end::halted,
                 2,
                 {1},
                 ""},
        StopCase{
            "RanOutWithNoStepLeft", {{I::Push, 1}, I::PrintInt}, 2, run_end::ran_out, 2, {}, "1"},
        StopCase{
            "JumpOutWithNoStepLeft", {{I::Jump, 9}, I::PrintInt}, 1, run_end::ran_out, 9, {}, ""},
        StopCase{"SilentInstructionsCount",
                 {{I::JumpTarget, 0}, I::Copy, {I::Push, 4}, {I::JumpTarget, 1}, I::PrintInt},
                 4,
                 run_end::step_limit,
                 4,
                 {4},
                 ""},
        // The loop's way back enters the no-op at its head, not the push after it.
        StopCase{"OnTheNoOpAtALoopsHead",
                 {{I::JumpTarget, 25}, {I::Push, 1}, {I::Jumpleq, 1}, {I::Jump, 0}},
                 4,
                 run_end::step_limit,
                 0,
                 {},
                 ""}));

// ---- Every budget, on many programs -------------------------------------------------------

class BudgetOnEdgeListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(BudgetOnEdgeListing, StopsAtEveryBudgetAndStackLimitAsTheReference) {
    expect_same_stops(GetParam().name, GetParam().program, {no_stack_limit, 0, 1, 2, 3});
}

INSTANTIATE_TEST_SUITE_P(Listings, BudgetOnEdgeListing, ::testing::ValuesIn(edge_listings()));

// No-ops (a jumptarget, an unknown instruction, a copy or swap with too few values) that a jump
// lands on: they emit nothing, and the jump that stands for them when counted starts where
// they do, so that a run stopped on entering it goes on from the first of them.
std::vector<ListingCase> no_ops_where_jumps_land() {
    const I unknown{static_cast<I::Type>(14), 59};
    return {
        {"JumptargetAtALoopsHead",
         {{I::JumpTarget, 25}, {I::Push, 1}, {I::Jumpleq, 1}, {I::Jump, 0}}},
        {"UnknownAtTheHeadOfJumps", {unknown, {I::Jump, 0}, {I::Jump, 1}}},
        {"SilentCopyAtTheHeadOfJumps", {I::Copy, {I::Jump, 0}, {I::Jump, 1}}},
        {"UnknownBeforeATestThatLoops",
         {{static_cast<I::Type>(14), 4},
          {I::Push, -1},
          {I::Jumpleq, 0},
          {I::Push, 1},
          {I::Jumpleq, 1}}},
        {"SilentSwapBeforeATruthValue", {I::Swap, {I::Jump, 0}, {I::Push, 0}, {I::Jumpleq, 1}}},
        // The way back lands on the second of two no-ops; more of them before the way back
        // and at the end, where the loop leaves to.
        {"NoOpsInsideALoop",
         {{I::Push, 2},
          {I::JumpTarget, 0},
          unknown,
          {I::Push, 1},
          I::Sub,
          I::Copy,
          {I::Jumpleq, 10},
          {I::JumpTarget, 1},
          I::Swap,
          {I::Jump, 2},
          {I::JumpTarget, 2},
          unknown}},
        {"JumpIntoTrailingNoOps",
         {{I::Push, 3}, {I::Jump, 3}, {I::JumpTarget, 0}, unknown, {I::JumpTarget, 1}}},
    };
}

INSTANTIATE_TEST_SUITE_P(NoOps, BudgetOnEdgeListing,
                         ::testing::ValuesIn(no_ops_where_jumps_land()));

class BudgetOnCompiledProgram : public ::testing::TestWithParam<SourceCase> {};

TEST_P(BudgetOnCompiledProgram, StopsAtEveryBudgetAsTheReferenceOnTheTranslation) {
    const Bytecode program = compile_source(GetParam().source);
    const Translated translated = expect_same_stops(GetParam().name, program, {no_stack_limit, 2});
    // Compiled code has one depth everywhere: all but the smallest budgets run translated, on
    // machine code too where this build has it.
    if (!program.empty()) {
        EXPECT_GT(translated.fast, 0);
        if (engine_available(Engine::Jit)) {
            EXPECT_GT(translated.native, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, BudgetOnCompiledProgram, ::testing::ValuesIn(compiled_cases()));

// The shapes the native tier's count is laid out by: it checks only at loop heads, against the
// most steps to the next one, and adjusts the count on the ways that differ from the steps its
// loop's way round assumes. Each runs a few hundred steps, so that every budget is tried.
std::vector<SourceCase> counted_shapes() {
    return {
        // The innermost loop's head is a test statement; the outer head falls into it.
        {"LoopsInLoops",
         "var i var j var n i = 3 while < 0 i i = - i 1 j = 2 while < 0 j j = - j 1 "
         "n = + n 1 if < j 1 if < i 1 printint n",
         "6"},
        // Ways of different lengths through and, or and not, joining before the jump back.
        {"ConditionsInALoop",
         "var i var k i = 6 while < 0 i i = - i 1 if or (and (< 1 i) (not (== i 3))) "
         "(== i 0) k = + k 1 printint k",
         "1234"},
        // A loop whose head is reached only through a truth value the test stands on.
        {"LoopOnATruthValue",
         "var i var s i = 5 while not == i 0 i = - i 1 s = + s i if < 2 s printint s", "4791010"},
        // A print on every pass, and a loop whose ways out leave the program.
        {"PrintEveryPass", "var i i = 4 while < 0 i printint i i = - i 1 if == i 2 i = - i 1",
         "431"},
    };
}

INSTANTIATE_TEST_SUITE_P(CountedShapes, BudgetOnCompiledProgram,
                         ::testing::ValuesIn(counted_shapes()));

// The switch loop counts every way (the threaded loop only those that take something or enter a
// checkpoint): it stops where the reference does too.
TEST(BudgetOnTheSwitchLoop, StopsAtEveryBudgetAsTheReference) {
    Runner switched(fast_stackmachine::dispatch::switched);
    std::vector<SourceCase> cases = counted_shapes();
    for (const SourceCase& c : compiled_cases())
        cases.push_back(c);
    for (const SourceCase& c : cases) {
        const Bytecode program = compile_source(c.source);
        const std::uint64_t total = steps_to_end(program, 100000);
        int translated = 0;
        for (std::uint64_t budget = 0; budget <= total + 1; ++budget) {
            const run_limits limits{budget, no_stack_limit};
            ASSERT_EQ(switched.run(program, limits), runner(Engine::Reference).run(program, limits))
                << c.name << ", budget " << budget;
            translated += switched.ran_translated() ? 1 : 0;
        }
        if (!program.empty()) {
            EXPECT_GT(translated, 0) << c.name;
        }
    }
}

// A generated program a fuzzer found: under a count, a truth value's copy runs to the end of
// the program, whose 256 instructions fill a table of bits per instruction to its last word.
TEST(BudgetOnGeneratedPrograms, ACopyRunsToTheEndOfTheProgram) {
    std::mt19937 random(0x23e1de2du);
    const std::string source = generate_source(random);
    const Bytecode program = compile_source(source);
    EXPECT_EQ(program.size() % 64, 0u) << "the program no longer ends at a word's end";
    expect_same_stops(source, program, {no_stack_limit, 3}, 150);
}

TEST(BudgetOnGeneratedPrograms, StopAsTheReference) {
    std::mt19937 random(2305);
    for (int round = 0; round < 30; ++round) {
        const std::string source = generate_source(random);
        expect_same_stops("generated source " + std::to_string(round) + ":\n" + source,
                          compile_source(source), {no_stack_limit, 3}, 150);
        if (HasFailure())
            return;
    }
    for (int round = 0; round < 150; ++round) {
        expect_same_stops("generated listing " + std::to_string(round), generate_listing(random),
                          {no_stack_limit, 1, 4}, 120);
        if (HasFailure())
            return;
    }
}

// A budget the run never reaches runs on the translation and ends as the unlimited run.
TEST(BudgetNeverReached, RunsTranslatedToTheSameEnd) {
    const Bytecode program = compile_source(
        "var i var s i = 3000 s = 0 while < 0 i s = + s i i = - i 1 if < i 1 "
        "printint s");
    const Outcome free = runner(Engine::Reference).run(program, {});
    const Outcome counted = runner(Engine::Fast).run(program, {1u << 30, 1000});
    EXPECT_TRUE(runner(Engine::Fast).ran_translated());
    EXPECT_EQ(counted, free);
    EXPECT_EQ(counted.output, "4501500");
}

// The jumps of a chain are threaded once each: a million of them translate in linear time
// (a walk per jump took minutes here), and the chain still counts a step per jump.
TEST(JumpChains, ALongChainIsThreadedInLinearTime) {
    constexpr int length = 1000000;
    Bytecode program;
    for (int index = 0; index < length; ++index)
        program.push_back({I::Jump, index + 1});
    const std::optional<FastProgram> translated = translate_for_fast(program, 0, 0);
    ASSERT_TRUE(translated.has_value());
    EXPECT_EQ(translated->code[static_cast<std::size_t>(translated->entry)].kind, FastOp::Jump);

    Runner& fast = runner(Engine::Fast);
    const Outcome whole = fast.run(program, {});
    EXPECT_EQ(whole.end, run_end::ran_out);
    EXPECT_EQ(whole.counter, length);
    const Outcome short_of_it = fast.run(program, {length - 1, no_stack_limit});
    EXPECT_EQ(short_of_it.end, run_end::step_limit);
    EXPECT_EQ(short_of_it.counter, length - 1);
}

}  // namespace
}  // namespace vmlab
