/*
 * Runs bytecode on the engines and holds the results against expected output and the reference
 * engine. Source text goes through the front end into bytecode, while other programs are written
 * or generated directly as instruction listings. Most JIT tests hand their programs to one shared
 * comparison, which yields no value when the reference hits the step limit and an empty string
 * when the engines agree. Tests that need to look at the stack, counter or memory build a machine
 * of their own. Everything past the engine tests is built only when the JIT is.
 */
#include "vm/engines.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <random>
#include <sstream>

#include "compiler/compiler.h"
#include "compiler/frontend.h"
#include "support/engine_cases.h"
#include "support/engine_comparison.h"
#include "support/program_generator.h"
#include "vm/stackmachine/stack_flow.h"

#if VMLAB_HAVE_JIT
#include "support/engine_comparison.h"
#include "vm/jit/jit_compiler.h"
#include "vm/jit/jit_stackmachine.h"
#endif

namespace vmlab {
namespace {

using I = StackmachineInstruction;

// Meant for sources that parse. The check is non-fatal because gtest's ASSERT macros return
// without a value and cannot be used in a function returning Bytecode.
Bytecode compile(const std::string& source) {
    ParseResult parsed = parse_source(source);
    EXPECT_FALSE(parsed.error.has_value()) << source;
    return emit(parsed.tree->root);
}

TEST(Engines, NamesAndAvailability) {
    for (Engine engine : {Engine::Reference, Engine::Fast, Engine::Jit})
        EXPECT_EQ(engine_from_name(engine_name(engine)), engine);
    EXPECT_FALSE(engine_from_name("native").has_value());
    EXPECT_TRUE(engine_available(Engine::Fast));
    EXPECT_EQ(engine_available(Engine::Jit), VMLAB_HAVE_JIT != 0);
    EXPECT_EQ(default_engine(), VMLAB_HAVE_JIT ? Engine::Jit : Engine::Fast);
}

TEST(Engines, EveryAvailableEngineRunsTheSameProgram) {
    // Tracing it: i starts at 3 and is lowered before each print, so the loop writes 2, 1 and 0
    // with no separators and stops once 0 < i fails. The variable lives in memory cell 1.
    const Bytecode program = compile("var i i = 3 while < 0 i i = - i 1 printint i");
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

#if VMLAB_HAVE_JIT

// One pair of machines for the whole suite: a machine's memory block is costly to make.
EngineComparison& machines() {
    static EngineComparison comparison(Engine::Jit);
    return comparison;
}

// Passing false for native only drops the check that compiled code ran; it does not demand a
// fallback. The ASSERT leaves this helper alone, so the calling test carries on after it fails.
void expect_same(const std::vector<Bytecode>& programs, bool native = true) {
    const auto difference = machines().compare(programs, 1000000);
    ASSERT_TRUE(difference.has_value()) << "reference did not finish";
    EXPECT_EQ(*difference, "") << listing(programs.back());
    if (native) {
        EXPECT_TRUE(machines().all_native()) << listing(programs.back());
    }
}

// The stream is declared before the machine because members are built in that order and the
// machine is given its address. The program has already finished when the constructor returns.
struct JitRun {
    std::ostringstream out;
    jit_stackmachine machine{&out};

    explicit JitRun(Bytecode program) {
        machine.set_program_text(std::move(program));
        machine.interpret();
    }
};

// ---- Compiled programs -------------------------------------------------------------------------

class JitCompiledPrograms : public testing::TestWithParam<SourceCase> {};

TEST_P(JitCompiledPrograms, WriteWhatTheReferenceWrites) {
    const Bytecode program = compile(GetParam().source);
    JitRun run(program);
    EXPECT_EQ(run.out.str(), GetParam().output);
    // An empty program leaves nothing to run natively, so both checks expect native code only for
    // a non-empty one.
    EXPECT_EQ(run.machine.ran_native(), !program.empty());
    expect_same({program}, !program.empty());
}

INSTANTIATE_TEST_SUITE_P(Jit, JitCompiledPrograms, testing::ValuesIn(compiled_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Hand-written listings: faults, ends and odd stacks ---------------------------------------

class JitListings : public testing::TestWithParam<ListingCase> {};

// The tier compiles every listing whose stack depth is the same at each instruction, and hands
// the others (a stack that grows round a loop) to the fast engine; either way the end is the
// reference's.
TEST_P(JitListings, EndLikeTheReference) {
    const Bytecode& program = GetParam().program;
    const bool static_depth =
        follow_stack_depths(program, 0, 0, stack_rule::machine).one_depth_each;
    expect_same({program}, static_depth);
}

INSTANTIATE_TEST_SUITE_P(Jit, JitListings, testing::ValuesIn(edge_listings()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Jit, DeclinesAStackThatGrowsInALoopAndRunsItOnTheFastEngine) {
    // Each round leaves one more value behind: instruction 1 is reached with [3], then [3, 2],
    // then [3, 2, 1]. When the copy tested is 0, the jump to 7, one past the last instruction,
    // ends the run.
    const Bytecode program{{I::Push, 3}, I::Copy,         {I::Push, 1}, I::Sub,
                           I::Copy,      {I::Jumpleq, 7}, {I::Jump, 1}};
    JitRun run(program);
    EXPECT_FALSE(run.machine.ran_native());
    EXPECT_EQ(run.machine.vm_stack, (std::vector<int>{3, 2, 1, 0}));
    expect_same({program}, false);
}

TEST(Jit, LeavesALongProgramWithoutLoopsToTheFastEngine) {
    Bytecode program;
    for (int statement = 0; statement < 5000; ++statement)
        program.insert(program.end(), {{I::Push, statement}, {I::Push, 1}, I::Store});
    // The run gets a copy, since the same listing is extended below.
    JitRun straight(program);
    EXPECT_FALSE(straight.machine.ran_native());
    EXPECT_EQ(straight.machine.memory[1], 4999);
    // The 5000 statements fill indexes 0 to 14999, so this jump sits at 15000 and goes to 15002,
    // the end of the finished listing. It skips the backward jump at 15001, whose mere presence
    // makes the program go native.
    program.push_back({I::Jump, 15002});
    program.push_back({I::Jump, 0});  // a backward jump, never taken
    JitRun looping(program);
    EXPECT_TRUE(looping.machine.ran_native());
    EXPECT_EQ(looping.machine.memory[1], 4999);
}

TEST(Jit, SecondProgramStartsFromTheStateTheFirstLeft) {
    // The second starts at the old counter with values on the stack, between a push and its
    // load.
    const Bytecode first{{I::Push, 6}, {I::Push, 9}, {I::Push, 2}, I::Store};
    const Bytecode second{{I::Push, 100}, {I::Push, 100}, {I::Push, 100}, {I::Push, 2},
                          I::Load,        I::Add,         I::PrintInt,    I::PrintInt};
    expect_same({first, second});
    expect_same({{{I::Push, 1}, I::Halt}, second}, false);
}

TEST(Jit, JumpToTheMostNegativeTargetEndsThere) {
    // The target lies outside the program, so the run ends with the counter holding it unchanged.
    JitRun run({{I::Jump, INT_MIN}});
    EXPECT_TRUE(run.machine.ran_native());
    EXPECT_EQ(run.machine.instruction_counter, INT_MIN);
}

TEST(Jit, StepCountedRunStaysTheReferences) {
    std::ostringstream out;
    jit_stackmachine machine(&out);
    machine.set_program_text(compile("var i i = 1000 while < 0 i i = - i 1"));
    // Stops part-way with the machine still running; the call without a limit then picks up at
    // instruction 3 and finishes in native code.
    EXPECT_TRUE(machine.interpret(3));
    EXPECT_EQ(machine.instruction_counter, 3);
    machine.interpret();
    EXPECT_TRUE(machine.ran_native());
    EXPECT_FALSE(machine.running());
}

TEST(Jit, WritesAPerfMapLineForItsCode) {
    const std::string path = testing::TempDir() + "vmlab-jit-test.map";
    // Clears a file left by an earlier run, which could otherwise be read as this run's line.
    std::remove(path.c_str());
    std::ostringstream out;
    jit_stackmachine machine(&out, {path});
    machine.set_program_text(compile("printint 1"));
    machine.interpret();
    std::ifstream map(path);
    std::string start;
    std::string size;
    std::string name;
    ASSERT_TRUE(map >> start >> size >> name);
    // The size field is hexadecimal, hence base 16.
    EXPECT_EQ(std::stoul(size, nullptr, 16), machine.code_size());
    EXPECT_EQ(name, "vmlab_bytecode");
    std::remove(path.c_str());
}

// ---- Random programs ---------------------------------------------------------------------------

TEST(JitDifferential, GeneratedSources) {
    // A fixed seed repeats the same random sequence, so a failing round can be reached again.
    std::mt19937 random(20240601);
    for (int round = 0; round < 2000; ++round) {
        const std::string source = generate_source(random);
        const auto difference = machines().compare({compile(source)}, 10000000);
        // Running out of steps is a failure here, whereas the generated listings below may loop
        // forever and are skipped.
        ASSERT_TRUE(difference.has_value()) << source;
        ASSERT_EQ(*difference, "") << source;
        // Compiled code always has one stack depth at each instruction.
        ASSERT_TRUE(machines().all_native()) << source;
    }
}

TEST(JitDifferential, GeneratedListings) {
    std::mt19937 random(7);
    int compared = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<Bytecode> programs{generate_listing(random)};
        // Every fourth round runs a second program on the state the first one left.
        if (round % 4 == 0)
            programs.push_back(generate_listing(random));
        const auto difference = machines().compare(programs, 20000);
        if (!difference)
            continue;  // ran too long on the reference
        ++compared;
        ASSERT_EQ(*difference, "") << listing(programs.back());
    }
    // Guards against the test passing with hardly anything compared: more than half of the 3000
    // rounds must finish.
    EXPECT_GT(compared, 1500) << "most listings end within the step limit";
}

#endif

}  // namespace
}  // namespace vmlab
