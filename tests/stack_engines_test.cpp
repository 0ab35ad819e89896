// The stack machine's faster engines against the reference: one suite, run once for the fast
// engine and once for the native tier (where this build has it), then what is particular to
// each.
#include "vm/engines.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>

#include "compiler/compiler.h"
#include "compiler/frontend.h"
#include "support/compile_source.h"
#include "support/engine_cases.h"
#include "support/engine_comparison.h"
#include "support/program_generator.h"
#include "vm/fast/fast_stackmachine.h"
#include "vm/stackmachine/stack_flow.h"

#if VMLAB_HAVE_JIT
#include "vm/jit/jit_compiler.h"
#include "vm/jit/jit_stackmachine.h"
#endif

namespace vmlab {
namespace {

using I = StackmachineInstruction;
using Options = fast_stackmachine::options;
using Dispatch = fast_stackmachine::dispatch;

std::vector<Engine> faster_engines() {
    std::vector<Engine> engines{Engine::Fast};
    if (engine_available(Engine::Jit))
        engines.push_back(Engine::Jit);
    return engines;
}

std::string engine_label(const testing::TestParamInfo<Engine>& info) {
    return std::string(engine_name(info.param));
}

// The fast engine is checked with every dispatch and every combination of its techniques; the
// native tier with the default ones (they only choose its fallback's).
std::vector<Options> variants_of(Engine engine) {
    if (engine != Engine::Fast)
        return {Options{}};
    return all_fast_options();
}

// Fewer for the random programs, where each variant multiplies thousands of runs.
std::vector<Options> random_variants_of(Engine engine) {
    if (engine != Engine::Fast)
        return {Options{}};
    return {{Dispatch::threaded, {true, true}},
            {Dispatch::switched, {true, true}},
            {Dispatch::threaded, {false, false}}};
}

std::string variant_name(const Options& options) {
    return std::string(options.how == Dispatch::threaded ? "threaded" : "switched") +
           (options.techniques.superinstructions ? " fused" : "") +
           (options.techniques.branch_threading ? " branch-threaded" : "");
}

// One pair of machines per engine for the whole suite: a machine's memory block is costly to
// make.
EngineComparison& comparison_for(Engine engine) {
    static std::map<Engine, std::unique_ptr<EngineComparison>> comparisons;
    auto& found = comparisons[engine];
    if (!found)
        found = std::make_unique<EngineComparison>(engine);
    return *found;
}

// The same end, output and memory as the reference under every variant of the engine; for the
// native tier, where `native` is given, native code for every program or not.
void expect_like_reference(Engine engine, const std::vector<Bytecode>& programs,
                           std::optional<bool> native) {
    EngineComparison& engines = comparison_for(engine);
    for (const Options& options : variants_of(engine)) {
        const auto difference = engines.compare(programs, 1000000, options);
        ASSERT_TRUE(difference.has_value()) << "reference did not finish";
        EXPECT_EQ(*difference, "") << variant_name(options) << "\n" << listing(programs.back());
        if (engine == Engine::Jit && native) {
            EXPECT_EQ(engines.all_native(), *native) << listing(programs.back());
        }
    }
}

class FasterEngine : public testing::TestWithParam<Engine> {
protected:
    Engine engine() const { return GetParam(); }

    // Like the reference; for the native tier, when `native`, native code for every program.
    void expect_same(const std::vector<Bytecode>& programs, bool native = true) {
        expect_like_reference(engine(), programs,
                              native ? std::optional<bool>(true) : std::nullopt);
    }

    struct Run {
        std::ostringstream out;
        std::unique_ptr<stackmachine> machine;

        Run(Engine engine, Bytecode program) : machine(make_stackmachine(engine, &out)) {
            machine->set_program_text(std::move(program));
            machine->interpret();
        }
    };
};

INSTANTIATE_TEST_SUITE_P(Engines, FasterEngine, testing::ValuesIn(faster_engines()), engine_label);

template <class Case>
std::string engine_and_case(const testing::TestParamInfo<std::tuple<Engine, Case>>& info) {
    return std::string(engine_name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

// ---- Compiled programs -------------------------------------------------------------------------

class CompiledPrograms : public testing::TestWithParam<std::tuple<Engine, SourceCase>> {};

TEST_P(CompiledPrograms, WriteWhatTheReferenceWrites) {
    const auto& [engine, source_case] = GetParam();
    const Bytecode program = compile_source(source_case.source);
    std::ostringstream out;
    const auto machine = make_stackmachine(engine, &out);
    machine->set_program_text(program);
    machine->interpret();
    EXPECT_EQ(out.str(), source_case.output);
    EXPECT_EQ(ran_translated(*machine), !program.empty());
    expect_like_reference(engine, {program}, true);
}

INSTANTIATE_TEST_SUITE_P(Engines, CompiledPrograms,
                         testing::Combine(testing::ValuesIn(faster_engines()),
                                          testing::ValuesIn(compiled_cases())),
                         engine_and_case<SourceCase>);

// ---- Hand-written listings: faults, ends and odd stacks ---------------------------------------

class Listings : public testing::TestWithParam<std::tuple<Engine, ListingCase>> {};

// The native tier compiles every listing whose stack depth is the same at each instruction, and
// hands the others (a stack that grows round a loop) to the fast engine; either way the end is
// the reference's.
TEST_P(Listings, EndLikeTheReference) {
    const auto& [engine, listing_case] = GetParam();
    const Bytecode& program = listing_case.program;
    const bool static_depth =
        follow_stack_depths(program, 0, 0, stack_rule::machine).one_depth_each;
    expect_like_reference(engine, {program}, static_depth);
}

INSTANTIATE_TEST_SUITE_P(Engines, Listings,
                         testing::Combine(testing::ValuesIn(faster_engines()),
                                          testing::ValuesIn(edge_listings())),
                         engine_and_case<ListingCase>);

// ---- Behaviour every faster engine shares ------------------------------------------------------

TEST_P(FasterEngine, SecondProgramStartsFromTheStateTheFirstLeft) {
    // The first ends past its end with a value on the stack and a cell written; the second is
    // longer, so it starts at the old counter, in the middle of a `push; load` pair, with values
    // on the stack.
    const Bytecode first{{I::Push, 6}, {I::Push, 9}, {I::Push, 2}, I::Store};
    const Bytecode second{{I::Push, 100}, {I::Push, 100}, {I::Push, 100}, {I::Push, 2},
                          I::Load,        I::Add,         I::PrintInt,    I::PrintInt};
    expect_same({first, second});
    expect_same({{{I::Push, 1}, I::Halt}, second}, false);
}

TEST_P(FasterEngine, JumpToTheMostNegativeTargetEndsThere) {
    Run run(engine(), {{I::Jump, INT_MIN}});
    EXPECT_TRUE(ran_translated(*run.machine));
    EXPECT_EQ(run.machine->instruction_counter, INT_MIN);
}

TEST_P(FasterEngine, StepCountedRunStaysTheReferences) {
    std::ostringstream out;
    const auto machine = make_stackmachine(engine(), &out);
    machine->set_program_text(compile_source("var i i = 1000 while < 0 i i = - i 1"));
    EXPECT_TRUE(machine->interpret(3));
    EXPECT_EQ(machine->instruction_counter, 3);
    machine->interpret();
    EXPECT_TRUE(ran_translated(*machine));
    EXPECT_EQ(machine->memory[1], 0);
    EXPECT_FALSE(machine->running());
}

TEST_P(FasterEngine, DeclinesAStackThatGrowsInALoop) {
    // Push, then jump back while the value is positive: each pass is one deeper. The native
    // tier hands it to the fast engine, which hands it to the reference loop.
    const Bytecode program{{I::Push, 3}, I::Copy,         {I::Push, 1}, I::Sub,
                           I::Copy,      {I::Jumpleq, 7}, {I::Jump, 1}};
    Run run(engine(), program);
    EXPECT_FALSE(ran_translated(*run.machine));
    EXPECT_EQ(run.machine->vm_stack, (std::vector<int>{3, 2, 1, 0}));
    expect_same({program}, false);
}

// A program longer than the fast engine translates (which is longer than the native tier
// translates) runs on the reference loop: a translation of it would pass the memory bound.
TEST_P(FasterEngine, DeclinesAProgramTooLongToTranslate) {
    Bytecode program;
    program.reserve(max_fast_translation + 4);
    while (program.size() <= max_fast_translation)
        program.insert(program.end(), {{I::Push, 1}, I::Drop});
    // A jump back that is never taken, so that the native tier would take the program on.
    const int back = static_cast<int>(program.size());
    program.insert(program.end(), {{I::Push, 1}, {I::Jumpleq, back}, {I::Push, 5}, I::PrintInt});
    EXPECT_FALSE(translate_for_fast(program, 0, 0).has_value());
    Run run(engine(), program);
    EXPECT_FALSE(ran_translated(*run.machine));
    EXPECT_EQ(run.out.str(), "5");
    EXPECT_FALSE(run.machine->running());
    EXPECT_TRUE(run.machine->vm_stack.empty());
}

// ---- Random programs ---------------------------------------------------------------------------

TEST_P(FasterEngine, GeneratedSourcesEndLikeTheReference) {
    std::mt19937 random(20240601);
    EngineComparison& engines = comparison_for(engine());
    for (int round = 0; round < 2000; ++round) {
        const std::string source = generate_source(random);
        const Bytecode program = compile_source(source);
        for (const Options& options : random_variants_of(engine())) {
            const auto difference = engines.compare({program}, 10000000, options);
            ASSERT_TRUE(difference.has_value()) << source;
            ASSERT_EQ(*difference, "") << variant_name(options) << "\n" << source;
            // Compiled code always reaches an instruction with one stack depth.
            if (engine() == Engine::Jit) {
                ASSERT_TRUE(engines.all_native()) << source;
            }
        }
        if (engine() == Engine::Fast) {
            ASSERT_TRUE(translate_for_fast(program, 0, 0).has_value()) << source;
        }
    }
}

TEST_P(FasterEngine, GeneratedListingsEndLikeTheReference) {
    std::mt19937 random(7);
    EngineComparison& engines = comparison_for(engine());
    int compared = 0;
    int rounds = 0;
    for (; rounds < 3000; ++rounds) {
        std::vector<Bytecode> programs{generate_listing(random)};
        if (rounds % 4 == 0)
            programs.push_back(generate_listing(random));
        for (const Options& options : random_variants_of(engine())) {
            const auto difference = engines.compare(programs, 20000, options);
            if (!difference)
                break;  // ran too long on the reference
            ++compared;
            ASSERT_EQ(*difference, "") << variant_name(options) << "\n" << listing(programs.back());
        }
    }
    EXPECT_GT(compared, rounds / 2) << "most listings end within the step limit";
}

// ---- Limits ------------------------------------------------------------------------------------

// Listings of this suite's own: a loop whose computed store writes the cell a variable lives in,
// and a loop that prints, stores and then faults on the same pass.
std::vector<ListingCase> limited_listings() {
    std::vector<ListingCase> cases = edge_listings();
    cases.push_back({"ComputedStoreIntoAVariableInALoop",
                     // [1] = 3; loop: [[1]+10] = [1]... written through address 1 itself at
                     // the end; prints [1] each pass and counts it down.
                     {{I::Push, 3}, {I::Push, 1},    I::Store,                  // 0
                      {I::Push, 1}, I::Load,         I::PrintInt,               // 3
                      {I::Push, 1}, I::Load,         {I::Push, 1},     I::Sub,  // 6
                      {I::Push, 1}, I::Copy,         I::Store,                  // 10: [1] = 1?
                      I::Copy,      I::Store,                                   // 13
                      {I::Push, 1}, I::Load,         {I::Jumpleq, 21},          // 15
                      {I::Push, 0}, {I::Jumpleq, 3}, I::Halt,                   // 18
                      {I::Push, 5}, {I::Push, -3},   I::Store}});               // 21: fault
    cases.push_back({"PrintStoreAndFaultOnOnePass",
                     {{I::Push, 4},
                      {I::Push, 2},
                      I::Store,
                      {I::Push, 2},
                      I::Load,
                      I::Copy,
                      I::PrintInt,
                      {I::Push, 1},
                      I::Sub,
                      I::Copy,
                      {I::Push, 2},
                      I::Store,
                      {I::Jumpleq, 15},
                      {I::Jump, 3},
                      I::Halt,
                      {I::Push, 7},
                      {I::Push, 100000000},
                      I::Store}});
    // Branches out of the program at many depths, one of them past a fault: each way out keeps
    // its own depth (found by the fuzz target).
    Bytecode ways_out{{I::Push, -8}, I::Copy,       I::Copy,         I::Copy,
                      I::Over,       {I::Push, -3}, {I::Jumpleq, 29}};
    const auto add = [&](int count, StackmachineInstruction instruction) {
        ways_out.insert(ways_out.end(), static_cast<std::size_t>(count), instruction);
    };
    add(5, {I::Jumpleq, -3});
    add(1, {I::Jumpleq, 61});
    add(5, {I::Jumpleq, -3});
    add(1, {I::Jumpleq, -8});
    add(3, I::Copy);
    add(8, {I::Jumpleq, -3});
    add(7, I::Copy);
    cases.push_back({"BranchesOutOfTheProgramAtManyDepths", ways_out});
    for (const SourceCase& source : compiled_cases())
        cases.push_back({source.name, compile_source(source.source)});
    return cases;
}

// The steps the reference runs the program for, and the deepest its stack gets.
std::pair<std::uint64_t, std::size_t> reference_extent(const Bytecode& program) {
    std::ostringstream out;
    stackmachine reference(&out);
    reference.set_program_text(program);
    std::uint64_t steps = 0;
    std::size_t deepest = 0;
    reference.run({100000, no_stack_limit}, [&](int, const auto&) {
        ++steps;
        deepest = std::max(deepest, reference.vm_stack.size());
    });
    return {steps, deepest};
}

// A budget that runs out at every step of each program (so at a jump, a print, a store, a
// truth value, a fault on the very step, and past the end), and every stack limit up to one
// past the deepest, with a budget short of the end and past it: the engine stops where the
// reference stops, in the same state with the same output.
TEST_P(FasterEngine, LimitsStopWhereTheReferenceStops) {
    EngineComparison& engines = comparison_for(engine());
    for (const ListingCase& limited : limited_listings()) {
        const auto [steps, deepest] = reference_extent(limited.program);
        // The native tier runs its own code under limits wherever it compiles the program.
        const bool native =
            engine() == Engine::Jit && !limited.program.empty() &&
            follow_stack_depths(limited.program, 0, 0, stack_rule::machine).one_depth_each;
        if (native) {
            EXPECT_EQ(engines.compare_limited(limited.program, {steps, no_stack_limit}), "");
            EXPECT_TRUE(engines.all_native()) << limited.name;
        }
        // Every step of the short runs; of a long one (an endless loop) its first thousand.
        const std::uint64_t last = std::min<std::uint64_t>(steps + 1, 1000);
        for (std::uint64_t budget = 0; budget <= last; ++budget) {
            ASSERT_EQ(engines.compare_limited(limited.program, {budget, no_stack_limit}), "")
                << limited.name << " with " << budget << " steps\n"
                << listing(limited.program);
        }
        for (std::size_t stack = 0; stack <= deepest + 1; ++stack) {
            for (const std::uint64_t budget : {steps / 2, steps, steps + 1, steps + 100000}) {
                ASSERT_EQ(engines.compare_limited(limited.program, {budget, stack}), "")
                    << limited.name << " with " << budget << " steps and a stack of " << stack
                    << "\n"
                    << listing(limited.program);
            }
        }
    }
}

TEST_P(FasterEngine, GeneratedProgramsUnderLimitsStopWhereTheReferenceStops) {
    std::mt19937 random(2501);
    EngineComparison& engines = comparison_for(engine());
    for (int round = 0; round < 600; ++round) {
        const bool source = round % 2 == 0;
        const std::string text = source ? generate_source(random) : "";
        const Bytecode program = source ? compile_source(text) : generate_listing(random);
        const auto [steps, deepest] = reference_extent(program);
        const std::uint64_t budget = std::uniform_int_distribution<std::uint64_t>(0, steps)(random);
        const std::size_t stack =
            round % 3 == 0 ? std::uniform_int_distribution<std::size_t>(0, deepest + 1)(random)
                           : no_stack_limit;
        ASSERT_EQ(engines.compare_limited(program, {budget, stack}), "")
            << budget << " steps, stack " << stack << "\n"
            << text << "\n"
            << listing(program);
    }
}

// A write that fails ends the run at the print, in the reference's state: the value still on
// the stack (above two others, in the listing), the counter at the print, the error passed on
// to the caller.
TEST_P(FasterEngine, FailedWriteEndsAnEndlessLoopAtThePrint) {
    struct FailingBuffer : std::streambuf {
        int_type overflow(int_type) override { return traits_type::eof(); }
    } failing;
    std::ostream out(&failing);
    out.exceptions(std::ios::badbit);
    using I = StackmachineInstruction;
    const Bytecode below{{I::Push, 7}, {I::Push, 1}, I::Store,    {I::Push, 4}, {I::Push, 5},
                         {I::Push, 1}, I::Load,      I::PrintInt, {I::Jump, 5}};
    for (const Bytecode& program : {compile_source("var i i = 7 while true printint i"), below}) {
        std::ostringstream reference_out;
        stackmachine reference(&reference_out);
        reference_out.exceptions(std::ios::badbit);
        reference.vm_out = &out;
        reference.set_program_text(program);
        out.clear();
        EXPECT_THROW(reference.interpret(), std::ios_base::failure);
        for (const bool limited : {false, true}) {
            out.clear();
            const auto machine = make_stackmachine(engine(), &out);
            machine->set_program_text(program);
            if (limited)
                EXPECT_THROW(machine->run({1000000000, 1000}), std::ios_base::failure);
            else
                EXPECT_THROW(machine->interpret(), std::ios_base::failure);
            if (engine() != Engine::Jit)
                continue;
            EXPECT_EQ(machine->instruction_counter, reference.instruction_counter);
            EXPECT_EQ(machine->vm_stack, reference.vm_stack);
            EXPECT_EQ(machine->memory[1], 7);
            EXPECT_TRUE(machine->running());
        }
    }
}

// ---- The engines by name -----------------------------------------------------------------------

TEST(Engines, NamesAndAvailability) {
    for (Engine engine : {Engine::Reference, Engine::Fast, Engine::Jit})
        EXPECT_EQ(engine_from_name(engine_name(engine)), engine);
    EXPECT_FALSE(engine_from_name("native").has_value());
    EXPECT_TRUE(engine_available(Engine::Fast));
    EXPECT_EQ(engine_available(Engine::Jit), VMLAB_HAVE_JIT != 0);
    EXPECT_EQ(default_engine(), VMLAB_HAVE_JIT ? Engine::Jit : Engine::Fast);
}

TEST(Engines, EveryAvailableEngineRunsTheSameProgram) {
    const Bytecode program = compile_source("var i i = 3 while < 0 i i = - i 1 printint i");
    for (Engine engine : {Engine::Reference, Engine::Fast, Engine::Jit}) {
        std::ostringstream out;
        auto machine = make_stackmachine(engine, &out);
        ASSERT_EQ(machine != nullptr, engine_available(engine));
        if (!machine)
            continue;
        machine->set_program_text(program);
        machine->interpret();
        EXPECT_EQ(out.str(), "210") << engine_name(engine);
        EXPECT_EQ(machine->memory[1], 0) << engine_name(engine);
    }
}

// ---- The fast engine's translation -------------------------------------------------------------

// The loop of a countdown is one fused test and one fused assignment, and its jump back is the
// test turned round.
TEST(FastTranslation, FusesTheCountdownLoop) {
    const Bytecode program = compile_source("var i i = 3 while < 0 i i = - i 1");
    const auto translated = translate_for_fast(program, 0, 0);
    ASSERT_TRUE(translated.has_value());
    std::vector<std::string> ops;
    for (const FastOp& op : translated->code)
        ops.push_back(fast_op_to_string(op));
    EXPECT_EQ(ops, (std::vector<std::string>{"setvar 1 3", "brvc 1 0 4", "setvarc 1 1 -1",
                                             "brvcgt 1 0 2", "exit 19"}));
    EXPECT_EQ(translated->stack_limit, 2u);
}

TEST(FastTranslation, LeavesSequencesAJumpEntersAlone) {
    // A jump lands on the `load` of `push 2; load`, another on the `push 0` of a `<` sequence.
    const Bytecode program{
        {I::Push, 1},  {I::Push, 0}, {I::Jumpleq, 5},  I::Drop,      {I::Push, 2},     I::Load,
        I::PrintInt,   {I::Push, 3}, {I::Push, 2},     I::Sub,       {I::Jumpleq, 13}, {I::Push, 1},
        {I::Jump, 14}, {I::Push, 0}, {I::Jumpleq, 17}, {I::Push, 0}, {I::Jumpleq, 13}};
    const auto translated = translate_for_fast(program, 0, 0);
    ASSERT_TRUE(translated.has_value());
    for (const FastOp& op : translated->code) {
        EXPECT_NE(op.kind, FastOp::LoadVar) << fast_op_to_string(op);
        EXPECT_NE(op.kind, FastOp::BranchSC) << fast_op_to_string(op);
        EXPECT_NE(op.kind, FastOp::BranchSS) << fast_op_to_string(op);
    }
    const auto difference = comparison_for(Engine::Fast).compare({program}, 1000000);
    ASSERT_TRUE(difference.has_value());
    EXPECT_EQ(*difference, "");
}

// A jump back to a test whose taken way is not just past the jump: a copy of the test would go
// on to the wrong operation, so the jump stays.
TEST(FastTranslation, KeepsTheJumpToATestThatLeavesElsewhere) {
    // [1] = 3; while < 0 [1] { printint [1]; [1] = [1] - 1 }; then 5 and 9 are written.
    const Bytecode program{
        {I::Push, 3}, {I::Push, 1},  I::Store,                                          //
        {I::Push, 1}, I::Load,       {I::Push, 0}, I::Sub,           {I::Jumpleq, 10},  //
        {I::Push, 1}, {I::Jump, 11}, {I::Push, 0}, {I::Jumpleq, 25},                    //
        {I::Push, 1}, I::Load,       I::PrintInt,                                       //
        {I::Push, 1}, I::Load,       {I::Push, 1}, I::Sub,           {I::Push, 1},      //
        I::Store,     {I::Jump, 3},                                                     //
        {I::Push, 9}, I::PrintInt,   I::Halt,         // reached last
        {I::Push, 5}, I::PrintInt,   {I::Jump, 22}};  // after the loop
    const auto translated = translate_for_fast(program, 0, 0);
    ASSERT_TRUE(translated.has_value());
    std::vector<std::string> ops;
    for (const FastOp& op : translated->code)
        ops.push_back(fast_op_to_string(op));
    EXPECT_EQ(ops,
              (std::vector<std::string>{"setvar 1 3", "brvc 1 0 9", "loadvar 1", "printint",
                                        "setvarc 1 1 -1", "jump 1", "push 9", "printint", "halt 25",
                                        "push 5", "printint", "jump 6", "exit 28"}));
    const auto difference = comparison_for(Engine::Fast).compare({program}, 1000000);
    ASSERT_TRUE(difference.has_value());
    EXPECT_EQ(*difference, "");
}

// ---- The native tier's own ---------------------------------------------------------------------

#if VMLAB_HAVE_JIT

struct JitRun {
    std::ostringstream out;
    jit_stackmachine machine{&out};

    explicit JitRun(Bytecode program) {
        machine.set_program_text(std::move(program));
        machine.interpret();
    }
};

TEST(Jit, LeavesALongProgramWithoutLoopsToTheFastEngine) {
    Bytecode program;
    for (int statement = 0; statement < 5000; ++statement)
        program.insert(program.end(), {{I::Push, statement}, {I::Push, 1}, I::Store});
    JitRun straight(program);
    EXPECT_FALSE(straight.machine.ran_native());
    EXPECT_EQ(straight.machine.memory[1], 4999);
    program.push_back({I::Jump, 15002});
    program.push_back({I::Jump, 0});  // a backward jump, never taken
    JitRun looping(program);
    EXPECT_TRUE(looping.machine.ran_native());
    EXPECT_EQ(looping.machine.memory[1], 4999);
}

TEST(Jit, WritesAPerfMapLineForItsCode) {
    const std::string path = testing::TempDir() + "vmlab-jit-test.map";
    std::remove(path.c_str());
    std::ostringstream out;
    jit_stackmachine machine(&out, {path, {}, false});
    machine.set_program_text(compile_source("printint 1"));
    machine.interpret();
    std::ifstream map(path);
    std::string start;
    std::string size;
    std::string name;
    ASSERT_TRUE(map >> start >> size >> name);
    EXPECT_EQ(std::stoul(size, nullptr, 16), machine.code_size());
    EXPECT_EQ(name, "vmlab_bytecode");
    std::remove(path.c_str());
}

#endif

}  // namespace
}  // namespace vmlab
