// Conditions on the fast engine: the 0/1 truth values of `and`, `or`, `not`, `==` and `<` that only
// feed a test become direct branches, and every run still ends as the reference's: conditions as
// values and as tests, nested, over many variables, at both ends of the integers, with values
// below them on the stack, under step budgets, and in listings that enter the 0/1 sequences from
// outside or alias a variable's cell through a computed address.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/frontend.h"
#include "support/compile_source.h"
#include "support/engine_comparison.h"
#include "vm/engines.h"
#include "vm/fast/fast_stackmachine.h"
#include "vm/fast/fast_translator.h"

namespace vmlab {
namespace {

using I = StackmachineInstruction;
using Options = fast_stackmachine::options;

std::vector<FastOp::Kind> kinds_of(const Bytecode& program) {
    const std::optional<FastProgram> translated = translate_for_fast(program, 0, 0);
    EXPECT_TRUE(translated.has_value());
    std::vector<FastOp::Kind> kinds;
    for (const FastOp& op : translated->code)
        kinds.push_back(op.kind);
    return kinds;
}

int count(const std::vector<FastOp::Kind>& kinds, FastOp::Kind kind) {
    return static_cast<int>(std::count(kinds.begin(), kinds.end(), kind));
}

// ---- What the translation makes of a condition ------------------------------------------------

TEST(ConditionsAsBranches, ATestedConditionLeavesNoTruthValue) {
    // Every operator of conditions, nested, only tested: nothing is pushed, nothing tests a
    // pushed value, and each comparison is one branch (`==` is two).
    const auto kinds = kinds_of(
        compile_source("var a var b var c a = 1 b = 2 c = 3 "
                       "if or (and (< b c) (< c a)) (not (or (== a b) (< 4 c))) printint 7"));
    EXPECT_EQ(count(kinds, FastOp::Push), 1);  // the 7
    EXPECT_EQ(count(kinds, FastOp::Jumpleq) + count(kinds, FastOp::Jumpgt), 0);
    EXPECT_EQ(count(kinds, FastOp::Less), 0);
    EXPECT_EQ(count(kinds, FastOp::Jump), 0);
    EXPECT_LE(kinds.size(), 15u);
}

TEST(ConditionsAsBranches, AConditionAsAValuePushesOnlyItsResult) {
    // n = + n (condition): the branches end in one push of 0 and one of 1 before the add.
    const auto kinds = kinds_of(compile_source(
        "var a var b var c var n a = 1 b = 2 c = 3 n = 0 "
        "n = + n (or (and (< a b) (not (== b c))) (and (== a c) (< c 5))) printint n"));
    EXPECT_EQ(count(kinds, FastOp::Push), 2);
    EXPECT_EQ(count(kinds, FastOp::Jumpleq) + count(kinds, FastOp::Jumpgt), 0);
    EXPECT_EQ(count(kinds, FastOp::Less), 0);
}

// ---- Every run ends as the reference's ------------------------------------------------------

// Output kept up to a cap: a wrong branch that loops printing for ever fills no memory (the
// suite's time limit ends it).
class CappedBuffer : public std::streambuf {
public:
    std::string kept;

protected:
    int_type overflow(int_type c) override {
        if (kept.size() < cap)
            kept.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

private:
    static constexpr std::size_t cap = 1 << 20;
};

constexpr int cells_compared = 16;

// Only the compared cells are cleared between runs (a fresh memory costs its whole block under
// the sanitizers); a cell written elsewhere is left alike on every engine, since each ran the
// same programs to the same state before.
void clear_cells(stackmachine& machine) {
    for (int cell = 0; cell < cells_compared; ++cell)
        machine.set_memory(cell, 0);
}

// Everything a run leaves that a user sees.
struct End {
    bool running = false;
    bool halted = false;
    bool faulted = false;
    int fault = 0;
    int counter = 0;
    std::vector<int> stack;
    std::vector<int> cells;
    std::string output;
    friend bool operator==(const End&, const End&) = default;
};

End end_of(const stackmachine& machine, const CappedBuffer& out) {
    End end{machine.running(),
            !machine.not_halted,
            machine.exception_set,
            machine.exception_set ? static_cast<int>(machine.exception_type) : 0,
            machine.instruction_counter,
            machine.vm_stack,
            {},
            out.kept};
    for (int cell = 0; cell < cells_compared; ++cell)
        end.cells.push_back(machine.memory[cell]);
    return end;
}

// The plain run of every variant of the fast engine (and of the native tier) ends as the
// reference's, which must end within a few million steps.
void expect_same_as_reference(const Bytecode& program, const std::string& what) {
    static CappedBuffer reference_buffer;
    static std::ostream reference_out(&reference_buffer);
    static stackmachine reference(&reference_out);
    reference.reset();
    clear_cells(reference);
    reference_buffer.kept.clear();
    reference.set_program_text(program);
    const run_end ended = reference.run({2000000, no_stack_limit});
    ASSERT_NE(ended, run_end::step_limit) << "reference did not finish: " << what;
    const End expected = end_of(reference, reference_buffer);

    static CappedBuffer buffer;
    static std::ostream out(&buffer);
    static fast_stackmachine fast(&out);
    static std::unique_ptr<stackmachine> native =
        engine_available(Engine::Jit) ? make_stackmachine(Engine::Jit, &out) : nullptr;
    const auto run = [&](stackmachine& machine, const std::string& engine) {
        machine.reset();
        clear_cells(machine);
        buffer.kept.clear();
        machine.set_program_text(program);
        machine.interpret();
        ASSERT_TRUE(end_of(machine, buffer) == expected) << engine << ": " << what << "\n"
                                                         << listing(program);
    };
    for (const Options& options : all_fast_options()) {
        fast.set_options(options);
        run(fast, "fast engine");
        if (::testing::Test::HasFatalFailure())
            return;
    }
    if (native)
        run(*native, "native tier");
}

// Under the budgets from 0 up to `most` in steps of `every`, the fast engine stops where the
// reference does, with the same state and output.
void expect_same_stops(const Bytecode& program, const std::string& what, std::uint64_t most,
                       std::uint64_t every) {
    static std::ostringstream reference_out;
    static std::ostringstream fast_out;
    static stackmachine reference(&reference_out);
    static fast_stackmachine fast(&fast_out);
    for (std::uint64_t budget = 0; budget <= most; budget += every) {
        for (stackmachine* machine : {&reference, static_cast<stackmachine*>(&fast)}) {
            machine->reset();
            clear_cells(*machine);
            machine->set_program_text(program);
        }
        reference_out.str("");
        fast_out.str("");
        const run_end expected = reference.run({budget, no_stack_limit});
        const run_end got = fast.run({budget, no_stack_limit});
        ASSERT_EQ(got, expected) << what << "\nbudget " << budget;
        ASSERT_EQ(fast.instruction_counter, reference.instruction_counter) << what;
        ASSERT_EQ(fast.vm_stack, reference.vm_stack) << what;
        ASSERT_EQ(fast_out.str(), reference_out.str()) << what;
        for (int cell = 0; cell < cells_compared; ++cell)
            ASSERT_EQ(fast.memory[cell], reference.memory[cell]) << what;
    }
}

// Programs of conditions: twelve variables, some at the ends of the integers; conditions nested
// three deep, as values inside arithmetic (so that values lie below them on the stack) and as
// tests of `if` and of a counted `while`.
class ConditionProgram {
public:
    explicit ConditionProgram(std::mt19937& random) : random_(random) {}

    std::string make() {
        std::string text;
        for (int v = 0; v < variables; ++v)
            text += "var " + name(v) + " ";
        for (int v = 0; v < variables; ++v)
            text += name(v) + " = " + literal() + " ";
        text += "var k k = " + std::to_string(pick(0, 3)) + " while < 0 k k = - k 1 ";
        const int statements = pick(3, 8);
        for (int s = 0; s < statements; ++s)
            text += statement() + " ";
        return text;
    }

private:
    static constexpr int variables = 12;
    std::mt19937& random_;

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    std::string literal() {
        switch (pick(0, 5)) {
            case 0: return "2147483647";
            case 1: return "(- (- 0 2147483647) 1)";  // the most negative value
            case 2: return "0";
            default: return std::to_string(pick(0, 6));
        }
    }

    // Names are letters only: a digit would end the name.
    static std::string name(int v) { return std::string("v") + static_cast<char>('a' + v); }
    std::string variable() { return name(pick(0, variables - 1)); }

    std::string integer(int depth) {
        switch (depth > 0 ? pick(0, 6) : pick(0, 1)) {
            case 0: return variable();
            case 1: return literal();
            case 2: return "+ " + integer(depth - 1) + " " + integer(depth - 1);
            case 3: return "- " + integer(depth - 1) + " " + integer(depth - 1);
            default: return "(" + condition(depth - 1) + ")";  // a condition as a value
        }
    }

    std::string condition(int depth) {
        switch (depth > 0 ? pick(0, 7) : pick(0, 2)) {
            case 0: return "< " + integer(0) + " " + integer(0);
            case 1: return "== " + integer(0) + " " + integer(0);
            case 2: return pick(0, 1) ? "true" : "false";
            case 3: return "and " + condition(depth - 1) + " " + condition(depth - 1);
            case 4: return "or " + condition(depth - 1) + " " + condition(depth - 1);
            case 5: return "not " + condition(depth - 1);
            default: return "< " + integer(depth - 1) + " " + integer(depth - 1);
        }
    }

    std::string statement() {
        switch (pick(0, 4)) {
            case 0: return "printint " + integer(3);
            case 1: return variable() + " = " + integer(3);
            case 2: return variable() + " = + " + variable() + " (" + condition(3) + ")";
            default: return "if " + condition(3);  // the rest of the loop's body is inside
        }
    }
};

TEST(ConditionsAsBranches, GeneratedProgramsEndAsOnTheReference) {
    std::mt19937 random(1722);
    for (int round = 0; round < 400; ++round) {
        const std::string source = ConditionProgram(random).make();
        const Bytecode program = compile_source(source);
        // Under a budget first, so that a wrong branch cannot leave a run going for ever.
        expect_same_stops(program, source, 2000000, 2000000);
        if (HasFatalFailure())
            return;
        expect_same_as_reference(program, source);
        if (HasFatalFailure())
            return;
    }
}

// The same programs under every step budget up to their end stop where the reference stops.
TEST(ConditionsAsBranches, GeneratedProgramsStopAtEveryBudgetAsTheReference) {
    std::mt19937 random(4101);
    for (int round = 0; round < 40; ++round) {
        const std::string source = ConditionProgram(random).make();
        expect_same_stops(compile_source(source), source, 400, 3);
        if (HasFatalFailure())
            return;
    }
}

// ---- Equality --------------------------------------------------------------------------------

bool is_equality(FastOp::Kind kind) {
    switch (kind) {
        case FastOp::Equal:
        case FastOp::EqualSV:
        case FastOp::EqualSC:
        case FastOp::EqualVV:
        case FastOp::EqualVC:
        case FastOp::BranchNeSS:
        case FastOp::BranchNeSV:
        case FastOp::BranchNeSC:
        case FastOp::BranchNeVV:
        case FastOp::BranchNeVC:
        case FastOp::BranchEqSS:
        case FastOp::BranchEqSV:
        case FastOp::BranchEqSC:
        case FastOp::BranchEqVV:
        case FastOp::BranchEqVC: return true;
        default: return false;
    }
}

// Each `==` is one operation, as a value and as a test, whatever its operands; every run ends as
// the reference's, with the operands at the ends of the integers and 2^31 apart (equal to the
// language, whose `==` is two wrapped comparisons), and stops where it stops under every budget.
TEST(Equality, IsOneOperationAndEndsAsOnTheReference) {
    struct Case {
        const char* condition;
        int equalities;    // operations that are equalities in the translation
        FastOp::Kind has;  // one of them
    };
    const Case cases[] = {
        {"== a b", 1, FastOp::EqualVV},
        {"== a 5", 1, FastOp::EqualVC},
        {"== 5 a", 1, FastOp::EqualVC},
        {"== a (+ b 1)", 1, FastOp::EqualSV},  // the left operand is pushed last
        {"== (+ a 1) b", 1, FastOp::Equal},
        {"== (< a b) (< b c)", 1, FastOp::Equal},
        {"== (== a b) c", 2, FastOp::EqualVV},
        {"and (== a b) (not (== b c))", 2, FastOp::BranchNeVV},
    };
    const char* values[] = {"0", "5", "2147483647", "(- (- 0 2147483647) 1)",
                            "(+ 1073741824 1073741824)"};
    for (const Case& c : cases) {
        for (const char* a : values) {
            for (const char* b : values) {
                const std::string head = std::string("var a var b var c var n a = ") + a +
                                         " b = " + b + " c = + a 2147483647 n = 7 ";
                for (const std::string& use :
                     {"n = + n (" + std::string(c.condition) + ") printint n",
                      "if " + std::string(c.condition) + " printint 1",
                      "var i i = 2 while < 0 i i = - i 1 if " + std::string(c.condition) +
                          " printint i",
                      // A value in a loop: a budget that stops in its second pass weighs the
                      // first pass's way through the equality.
                      "var i i = 2 while < 0 i i = - i 1 n = + n (" + std::string(c.condition) +
                          ") printint n"}) {
                    const std::string source = head + use;
                    const Bytecode program = compile_source(source);
                    const auto kinds = kinds_of(program);
                    EXPECT_EQ(std::count_if(kinds.begin(), kinds.end(), is_equality), c.equalities)
                        << source;
                    if (use.starts_with("n =")) {
                        EXPECT_GE(count(kinds, c.has), 1) << source;
                    }
                    expect_same_as_reference(program, source);
                    // Under a budget an equality of variables and constants is one operation
                    // too, whose ways differ in length.
                    expect_same_stops(program, source, 160, 1);
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

// A `<` taken as a value, with variables or constants for operands, is one operation, and so are
// the store of a sum or difference, the sum or difference of two variables, and two assignments
// of sums in a row; every run ends as the reference's, under budgets too (a
// comparison's true way is one step longer).
TEST(ConditionsAsValues, AComparisonWithItsOperandsIsOneOperation) {
    const std::pair<const char*, FastOp::Kind> cases[] = {
        {"n = + n (< a b)", FastOp::LessVV},          {"n = + n (< a 5)", FastOp::LessCV},
        {"n = + n (< 5 a)", FastOp::LessVC},          {"n = + n (< b (+ a 1))", FastOp::LessSV},
        {"n = + n (< 3 (+ a 1))", FastOp::LessSC},    {"n = + a (+ b 1)", FastOp::StoreAdd},
        {"n = - a (- b 1)", FastOp::StoreSub},        {"n = - n (- a b)", FastOp::LoadSub},
        {"n = + n (+ b a)", FastOp::LoadAdd},         {"n = + a b n = + n b", FastOp::SetVarAdd2},
        {"n = < (+ a b) (- b a)", FastOp::StoreLess},
    };
    for (const auto& [statement, kind] : cases) {
        for (const char* a : {"0", "2147483647", "(- (- 0 2147483647) 1)"}) {
            for (const char* b : {"0", "4", "2147483647"}) {
                const std::string source = std::string("var a var b var n a = ") + a + " b = " + b +
                                           " n = 7 var i i = 3 while < 0 i i = - i 1 " + statement +
                                           " printint n";
                const Bytecode program = compile_source(source);
                EXPECT_EQ(count(kinds_of(program), kind), 1) << source;
                expect_same_as_reference(program, source);
                expect_same_stops(program, source, 200, 1);
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// The code of `== [1] [2]` as the code generator makes it (n = == a b, with the result stored in
// [3]); each listing below changes it in one place, so that it is no longer the equality, and must
// run as the reference runs it.
Bytecode equality_listing() {
    return {{I::Push, 2},     I::Load,       {I::Push, 1},  I::Load,          I::Sub,
            {I::Jumpleq, 8},  {I::Push, 1},  {I::Jump, 9},  {I::Push, 0},     {I::Jumpleq, 12},
            {I::Push, 0},     {I::Jump, 13}, {I::Push, 1},  {I::Jumpleq, 30},  //
            {I::Push, 1},     I::Load,       {I::Push, 2},  I::Load,          I::Sub,
            {I::Jumpleq, 22}, {I::Push, 1},  {I::Jump, 23}, {I::Push, 0},     {I::Jumpleq, 26},
            {I::Push, 0},     {I::Jump, 27}, {I::Push, 1},  {I::Jumpleq, 30}, {I::Push, 1},
            {I::Jump, 31},    {I::Push, 0},  {I::Push, 3},  I::Store,         {I::Push, 3},
            I::Load,          I::PrintInt,   I::Halt};
}

// Listings made from it: the equality itself, with operands that fault, and changed in one
// place each so that it is not the equality any more (which the translation must see).
TEST(Equality, ListingsNearTheEqualityRunAsTheReference) {
    struct Edit {
        std::size_t at;
        StackmachineInstruction to;
    };
    struct Change {
        const char* what;
        std::vector<Edit> edits;
        bool enter_second_copy;  // a jump from before lands on the second comparison's operands
        bool fused;
    };
    const Change changes[] = {
        {"the equality itself", {}, false, true},
        {"both copies of an operand read a bad address",
         {{2, {I::Push, -1}}, {14, {I::Push, -1}}},
         false,
         true},
        {"the second copy reads another cell", {{14, {I::Push, 3}}}, false, false},
        {"a select pushes another value", {{12, {I::Push, 2}}}, false, false},
        {"the value when equal is another", {{28, {I::Push, 3}}}, false, false},
        {"a jump lands in the second copy", {}, true, false},
    };
    for (const Change& change : changes) {
        Bytecode program = equality_listing();
        for (const Edit& edit : change.edits)
            program[edit.at] = edit.to;
        for (const int a : {0, 1, INT_MIN}) {
            for (const int b : {0, 1, INT_MIN}) {
                Bytecode with_values{{I::Push, a}, {I::Push, 1}, I::Store,
                                     {I::Push, b}, {I::Push, 2}, I::Store};
                const int offset = change.enter_second_copy ? 8 : 6;
                if (change.enter_second_copy)
                    with_values.insert(with_values.end(),
                                       {{I::Push, a}, {I::Jumpleq, 14 + offset}});
                for (StackmachineInstruction instruction : program) {
                    if (instruction.type == I::Jump || instruction.type == I::Jumpleq)
                        instruction.opt_data += offset;
                    with_values.push_back(instruction);
                }
                const auto kinds = kinds_of(with_values);
                ASSERT_EQ(std::count_if(kinds.begin(), kinds.end(), is_equality) > 0, change.fused)
                    << change.what;
                expect_same_as_reference(with_values, change.what);
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

struct ConditionListing {
    const char* name;
    Bytecode program;
    friend void PrintTo(const ConditionListing& c, std::ostream* out) { *out << c.name; }
};

class ConditionListings : public ::testing::TestWithParam<ConditionListing> {};

// Some of them never end: they are compared under budgets.
TEST_P(ConditionListings, StopAsOnTheReference) {
    ASSERT_TRUE(translate_for_fast(GetParam().program, 0, 0).has_value());
    expect_same_stops(GetParam().program, GetParam().name, 80, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ConditionListings,
    ::testing::Values(
        // The join of a `not` entered from outside, with the 0 pushed there by a jump from the end.
        ConditionListing{"JoinEnteredFromOutside",
                         {{I::Push, 3},
                          {I::Jumpleq, 4},
                          {I::Push, 0},
                          {I::Jump, 5},
                          {I::Push, 1},
                          {I::Jumpleq, 9},
                          {I::Push, 11},
                          I::PrintInt,
                          {I::Jump, 13},
                          {I::Push, 22},
                          I::PrintInt,
                          {I::Push, 1},
                          {I::Jump, 5},
                          I::Halt}},
        // The pushed constant is tested on a stack that holds more below it.
        ConditionListing{"TruthValueAboveOtherValues",
                         {{I::Push, 7},
                          {I::Push, 8},
                          {I::Push, 0},
                          {I::Jump, 4},
                          {I::Jumpleq, 7},
                          {I::Push, 100},
                          {I::Jump, 8},
                          {I::Push, 200},
                          I::Add,
                          I::PrintInt,
                          I::PrintInt}},
        // A push whose jumps run round a cycle never reaches a test.
        ConditionListing{"PushBeforeACycleOfJumps",
                         {{I::Push, 1}, {I::Jump, 2}, {I::Jump, 3}, {I::Jump, 1}}},
        // The test sends the constant outside the program, and the largest constant on.
        ConditionListing{"TestLeavesTheProgram",
                         {{I::Push, 0},
                          {I::Jumpleq, 40},
                          {I::Push, INT_MAX},
                          {I::Jumpleq, -3},
                          {I::Push, INT_MIN},
                          {I::Jumpleq, 8},
                          {I::Push, 5},
                          I::PrintInt}},
        // A comparison's value tested by a jumpleq that a jump also reaches with a pushed 1.
        ConditionListing{
            "ComparisonWhoseTestIsAJoin",
            {{I::Push, 2}, {I::Push, 1},     I::Store,         {I::Push, 1}, I::Load,
             {I::Push, 5}, I::Sub,           {I::Jumpleq, 10}, {I::Push, 1}, {I::Jump, 11},
             {I::Push, 0}, {I::Jumpleq, 15}, {I::Push, 44},    I::PrintInt,  {I::Jump, 17},
             {I::Push, 1}, {I::Jump, 11},    {I::Push, 1},     I::Load,      I::PrintInt}},
        // A comparison of a variable written through a computed address just before.
        ConditionListing{"ComparisonOfAnAliasedCell",
                         {{I::Push, 9},
                          {I::Push, 1},
                          {I::Push, 2},
                          I::Add,
                          I::Store,
                          {I::Push, 3},
                          I::Load,
                          {I::Push, 5},
                          I::Sub,
                          {I::Jumpleq, 13},
                          {I::Push, 1},
                          {I::Jump, 14},
                          {I::Push, 0},
                          {I::Jumpleq, 17},
                          {I::Push, 3},
                          I::Load,
                          I::PrintInt}},
        // The test of a truth value finds an empty stack when entered from elsewhere.
        ConditionListing{"TestOfAnEmptyStack",
                         {{I::Jump, 4},
                          {I::Push, 1},
                          {I::Jump, 3},
                          {I::Jumpleq, 6},
                          {I::Jump, 1},
                          {I::Push, 5},
                          {I::Jumpleq, 3}}}));

}  // namespace
}  // namespace vmlab
