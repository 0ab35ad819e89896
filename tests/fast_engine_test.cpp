#include "vm/fast/fast_stackmachine.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <sstream>

#include "compiler/compiler.h"
#include "compiler/frontend.h"
#include "support/engine_cases.h"
#include "support/engine_comparison.h"
#include "support/program_generator.h"

namespace vmlab {
namespace {

using I = StackmachineInstruction;
using Options = fast_stackmachine::options;
using Dispatch = fast_stackmachine::dispatch;

Bytecode compile(const std::string& source) {
    ParseResult parsed = parse_source(source);
    EXPECT_FALSE(parsed.error.has_value()) << source;
    return emit(parsed.tree->root);
}

// Every dispatch with every combination of the translation techniques.
std::vector<Options> all_variants() {
    std::vector<Options> variants;
    for (Dispatch how : {Dispatch::threaded, Dispatch::switched}) {
        for (bool fuse : {true, false}) {
            for (bool thread : {true, false})
                variants.push_back({how, {fuse, thread}});
        }
    }
    return variants;
}

std::string variant_name(const Options& options) {
    return std::string(options.how == Dispatch::threaded ? "threaded" : "switched") +
           (options.techniques.superinstructions ? " fused" : "") +
           (options.techniques.branch_threading ? " branch-threaded" : "");
}

// One pair of machines for the whole suite: a machine's memory block is costly to make.
EngineComparison& engines() {
    static EngineComparison comparison;
    return comparison;
}

void expect_same_everywhere(const std::vector<Bytecode>& programs) {
    for (const Options& options : all_variants()) {
        const auto difference = engines().compare(programs, 1000000, options);
        ASSERT_TRUE(difference.has_value()) << "reference did not finish";
        EXPECT_EQ(*difference, "") << variant_name(options) << "\n" << listing(programs.back());
    }
}

struct FastRun {
    std::ostringstream out;
    fast_stackmachine machine{&out};

    explicit FastRun(Bytecode program) {
        machine.set_program_text(std::move(program));
        machine.interpret();
    }
};

// ---- Compiled programs -------------------------------------------------------------------------

class CompiledPrograms : public testing::TestWithParam<SourceCase> {};

TEST_P(CompiledPrograms, WriteWhatTheReferenceWrites) {
    const Bytecode program = compile(GetParam().source);
    FastRun run(program);
    EXPECT_EQ(run.out.str(), GetParam().output);
    EXPECT_EQ(run.machine.ran_translated(), !program.empty());
    expect_same_everywhere({program});
}

INSTANTIATE_TEST_SUITE_P(FastEngine, CompiledPrograms, testing::ValuesIn(compiled_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The loop of a countdown is one fused test and one fused assignment, and its jump back is the
// test turned round.
TEST(FastTranslation, FusesTheCountdownLoop) {
    const Bytecode program = compile("var i i = 3 while < 0 i i = - i 1");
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
    expect_same_everywhere({program});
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
    expect_same_everywhere({program});
}

TEST(FastTranslation, DeclinesAStackThatGrowsInALoop) {
    // Push, then jump back while the value is positive: each pass is one deeper.
    const Bytecode program{{I::Push, 3}, I::Copy,         {I::Push, 1}, I::Sub,
                           I::Copy,      {I::Jumpleq, 7}, {I::Jump, 1}};
    EXPECT_FALSE(translate_for_fast(program, 0, 0).has_value());
    FastRun run(program);
    EXPECT_FALSE(run.machine.ran_translated());
    EXPECT_EQ(run.machine.vm_stack, (std::vector<int>{3, 2, 1, 0}));
    expect_same_everywhere({program});
}

// ---- Hand-written listings: faults, ends and odd stacks ---------------------------------------

class Listings : public testing::TestWithParam<ListingCase> {};

TEST_P(Listings, EndLikeTheReference) {
    expect_same_everywhere({GetParam().program});
}

INSTANTIATE_TEST_SUITE_P(FastEngine, Listings, testing::ValuesIn(edge_listings()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FastEngine, SecondProgramStartsFromTheStateTheFirstLeft) {
    // The first ends past its end with a value on the stack and a cell written; the second is
    // longer, so it starts at the old counter, in the middle of a `push; load` pair.
    const Bytecode first{{I::Push, 6}, {I::Push, 9}, {I::Push, 2}, I::Store};
    const Bytecode second{{I::Push, 100}, {I::Push, 100}, {I::Push, 100}, {I::Push, 2},
                          I::Load,        I::Add,         I::PrintInt,    I::PrintInt};
    expect_same_everywhere({first, second});
    expect_same_everywhere({{{I::Push, 1}, I::Halt}, second});
}

TEST(FastEngine, JumpToTheMostNegativeTargetEndsThere) {
    std::ostringstream out;
    stackmachine reference(&out);
    reference.set_program_text({{I::Jump, INT_MIN}});
    reference.interpret();
    FastRun run({{I::Jump, INT_MIN}});
    EXPECT_EQ(run.machine.instruction_counter, INT_MIN);
    EXPECT_EQ(run.machine.instruction_counter, reference.instruction_counter);
}

TEST(FastEngine, StepCountedRunStaysTheReferences) {
    std::ostringstream out;
    fast_stackmachine machine(&out);
    machine.set_program_text(compile("var i i = 1000 while < 0 i i = - i 1"));
    EXPECT_TRUE(machine.interpret(3));
    EXPECT_EQ(machine.instruction_counter, 3);
    machine.interpret();
    EXPECT_TRUE(machine.ran_translated());
    EXPECT_EQ(machine.memory_at(1), 0);
    EXPECT_FALSE(machine.running());
}

// ---- Random programs ---------------------------------------------------------------------------

std::vector<Options> random_variants() {
    return {{Dispatch::threaded, {true, true}},
            {Dispatch::switched, {true, true}},
            {Dispatch::threaded, {false, false}}};
}

TEST(FastEngineDifferential, GeneratedSources) {
    std::mt19937 random(20240601);
    for (int round = 0; round < 2000; ++round) {
        const std::string source = generate_source(random);
        const Bytecode program = compile(source);
        for (const Options& options : random_variants()) {
            const auto difference = engines().compare({program}, 10000000, options);
            ASSERT_TRUE(difference.has_value()) << source;
            ASSERT_EQ(*difference, "") << variant_name(options) << "\n" << source;
        }
        // Compiled code always reaches an instruction with one stack depth.
        ASSERT_TRUE(translate_for_fast(program, 0, 0).has_value()) << source;
    }
}

TEST(FastEngineDifferential, GeneratedListings) {
    std::mt19937 random(7);
    int compared = 0;
    for (int round = 0; round < 2000; ++round) {
        std::vector<Bytecode> programs{generate_listing(random)};
        if (round % 4 == 0)
            programs.push_back(generate_listing(random));
        for (const Options& options : random_variants()) {
            const auto difference = engines().compare(programs, 20000, options);
            if (!difference)
                break;  // ran too long on the reference
            ++compared;
            ASSERT_EQ(*difference, "") << variant_name(options) << "\n" << listing(programs.back());
        }
    }
    EXPECT_GT(compared, 1000) << "most listings end within the step limit";
}

}  // namespace
}  // namespace vmlab
