// The native tier's optimizing pipeline: what each pass decides, seen through a target that
// records the primitives instruction selection calls, and the differential suites with each
// pass left out (the code must stay exact whatever is switched off).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "support/compile_source.h"
#include "support/engine_comparison.h"
#include "support/program_generator.h"
#include "support/recording_target.h"
#include "vm/jit/ir/compile.h"
#include "vm/jit/ir/ir_text.h"
#include "vm/jit/ir/passes/passes.h"

namespace vmlab {
namespace {

// A loop over `count` variables, each updated from another every pass.
std::string variable(int v) {
    // Turns a number into a three-letter name, with v written in base 26 after the q: 0 is qaa, 27
    // is qbb. Names stay distinct and within a to z for v from 0 to 675.
    return std::string{'q', static_cast<char>('a' + v / 26), static_cast<char>('a' + v % 26)};
}

std::string many_variables(int count) {
    std::string source = "var i\n";
    for (int v = 0; v < count; ++v)
        source += "var " + variable(v) + "\n";
    source += "while < i 1000\n";
    // Each variable reads its neighbour, and the last one wraps round to the first. With count 3
    // the body is qaa + qab, qab + qac, qac + qaa. So every variable's value is needed again in
    // the next pass, and count values plus i are live through the whole loop.
    for (int v = 0; v < count; ++v)
        source +=
            "  " + variable(v) + " = + " + variable(v) + " " + variable((v + 1) % count) + "\n";
    source += "  i = + i 1\n";
    return source;
}

// One expected effect of the pipeline. The check in holds must succeed with all passes on and fail
// once the named pass is switched off; an empty pass name drops the second half.
struct Decision {
    std::string name;
    std::string source;
    std::string pass;  // the pass that decides it: without it the check fails
    std::function<testing::AssertionResult(const RecordingTarget&)> holds;
    // The register count handed to the target. The two spilling cases set 40 and 8 to fall on
    // either side of what 30 variables and i need.
    int registers = 16;
    bool counted = false;
};

// Returns a result rather than asserting, because PassDecision also needs the check to fail. The
// failure text carries the full recording, so a miscount can be read from the test log.
testing::AssertionResult calls(const RecordingTarget& target, const std::string& primitive,
                               int expected) {
    const int found = target.count_of(primitive);
    if (found == expected)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << found << " calls of " << primitive << ", not " << expected << "\n"
           << target.text();
}

const std::vector<Decision>& decisions() {
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid.
    static const std::vector<Decision> table{
        {"ConditionAsNumberIsOneCompareAndNoBranch", "var a var b var n\nn = + n (< a b)\n",
         "conditions",
         [](const RecordingTarget& t) {
             // The result converts to bool: if the first count is wrong, that failure is returned
             // with its message, otherwise the second count decides.
             const auto set = calls(t, "set", 1);
             return set ? calls(t, "branch", 0) : set;
         }},
        {"RepeatedSubexpressionIsComputedOnce", "var a var b var x\nx = + (- a b) (- a b)\n", "gvn",
         [](const RecordingTarget& t) { return calls(t, "sub", 1); }},
        {"ConstantsAreWorkedOut", "var a\na = + 2 3\nprintint a\n", "constants",
         [](const RecordingTarget& t) { return calls(t, "add", 0); }},
        {"AVariableALoopNeverChangesIsItsConstant",
         "var i var k\nk = 7\nwhile < i 10\n  i = + i k\n", "copies",
         [](const RecordingTarget& t) {
             // k is 7 before the loop and no statement in the loop writes it, so i + k can take
             // the constant as an immediate operand. The recording shows that as an add whose text
             // contains #7.
             for (const std::string& call : t.calls()) {
                 if (call.rfind("add", 0) == 0 && call.find("#7") != std::string::npos)
                     return testing::AssertionSuccess();
             }
             return testing::AssertionFailure() << "no add of #7\n" << t.text();
         }},
        {"ATestOfADifferenceLeavesNoSubtraction", "var i\nwhile < i 10\n  i = + i 1\n", "dce",
         [](const RecordingTarget& t) { return calls(t, "sub", 0); }},
        {"AnAndTestedByALoopLeavesNoTruthValue",
         "var a var b var i\nwhile and (< a b) (< i 9)\n  i = + i 1\n", "threading",
         [](const RecordingTarget& t) {
             // With both halves of the and branching directly, no register has to hold 0 or 1. A
             // move of either constant into a register is the trace of a truth value being built.
             // i also starts without an explicit assignment, so no move of 0 comes from the source
             // itself.
             for (const std::string& call : t.calls()) {
                 if (call.rfind("move r", 0) == 0 &&
                     (call.ends_with(", #0") || call.ends_with(", #1")))
                     return testing::AssertionFailure() << "a truth value made: " << call << "\n"
                                                        << t.text();
             }
             return testing::AssertionSuccess();
         }},
        {"ASumOfConstantsIsOneAddition", "var a var b\nb = - (+ (- a 41) 33) 10\n", "constants",
         [](const RecordingTarget& t) {
             // -41 + 33 - 10 is -18, so b is a plus one constant. Requiring no sub as well makes
             // sure the two subtractions were folded into that addition.
             const auto adds = calls(t, "add", 1);
             return adds ? calls(t, "sub", 0) : adds;
         }},
        {"NoJumpGoesToAJump",
         "var i var j\ni = 1\nwhile < i 4\n  j = 1\n  while < j 4\n    printint + i j\n"
         "    j = + j 1\n    if == j 4\n      i = + i 1\n",
         "layout",
         [](const RecordingTarget& t) {
             // A label directly followed by a jump is a block that does nothing but pass control
             // on. Writing the bound as k + 1 < size keeps the look-ahead inside the list, also
             // when it is empty, where size - 1 would wrap.
             const auto& c = t.calls();
             for (std::size_t k = 0; k + 1 < c.size(); ++k) {
                 if (c[k].ends_with(":") && c[k + 1].rfind("jump", 0) == 0)
                     return testing::AssertionFailure() << c[k] << " only jumps on\n" << t.text();
             }
             return testing::AssertionSuccess();
         }},
        {"ACompareOfATruthValueIsExact", "var a var n\nn = + n (< (< a 5) 1)\n", "ranges",
         [](const RecordingTarget& t) {
             // The truth value is 0 or 1: 1 - it never wraps, and a signed compare decides.
             const auto exact = calls(t, "set.gt", 1);
             // For the truth values 0 and 1 the difference is 1 or 0, so nothing is lost by
             // comparing directly. The compare of a with 5 has no such range: 5 - INT_MIN wraps,
             // so it must remain a test of the wrapped difference.
             return exact ? calls(t, "set.positive", 1) : exact;
         }},
        {"ThirtyVariablesOfALoopStayInRegisters", many_variables(30), "",
         [](const RecordingTarget& t) {
             if (!t.touches_frame())
                 return testing::AssertionSuccess();
             return testing::AssertionFailure() << "a value went to the frame\n" << t.text();
         },
         40},
        {"TooFewRegistersSpillTheLightestValues", many_variables(30), "",
         [](const RecordingTarget& t) {
             // Eight registers cannot hold 30 variables and i, so some value has to live in the
             // frame. The check asks that this happens, not which value is chosen.
             if (t.touches_frame())
                 return testing::AssertionSuccess();
             return testing::AssertionFailure() << "nothing went to the frame";
         },
         8},
        {"CountedCodeCountsEveryBlock", "var i\nwhile < i 10\n  i = + i 1\n", "budget",
         [](const RecordingTarget& t) {
             // The loop's test and its body run a different number of times, so one count call
             // could not serve both.
             if (t.count_of("count") >= 2)
                 return testing::AssertionSuccess();
             return testing::AssertionFailure() << t.text();
         },
         16, true},
    };
    return table;
}

// Hands back the target whether or not compiling yields code, because the decisions are judged by
// the recorded calls. Each call makes a new target, so recordings of two pipelines do not mix.
std::optional<RecordingTarget> compiled(const Decision& d, const PassOptions& options) {
    RecordingTarget target(d.registers, d.registers / 2);
    JitLimits limits;
    limits.count_steps = d.counted;
    if (!compile_for_target(compile_source(d.source), 0, 0, target, limits, options))
        // The recording target makes no code: the calls are what counts.
        return target;
    return target;
}

class PassDecision : public testing::TestWithParam<Decision> {};

TEST_P(PassDecision, HoldsWithThePassAndNotWithout) {
    const Decision& d = GetParam();
    const std::optional<RecordingTarget> on = compiled(d, {});
    ASSERT_TRUE(on.has_value());
    EXPECT_TRUE(d.holds(*on));
    // Cases without a pass rest on the register count alone, so there is nothing to switch off.
    if (d.pass.empty())
        return;
    // A misspelt name would disable nothing, and the second compile would then equal the first.
    // This check reports the name itself instead.
    ASSERT_NE(find_pass(d.pass), nullptr) << d.pass;
    PassOptions off;
    off.disabled.insert(d.pass);
    const std::optional<RecordingTarget> without = compiled(d, off);
    ASSERT_TRUE(without.has_value());
    EXPECT_FALSE(d.holds(*without)) << "the decision is made without " << d.pass;
}

// The lambda's text becomes part of the test name, so a Decision name must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Passes, PassDecision, testing::ValuesIn(decisions()),
                         [](const auto& info) { return info.param.name; });

// The IR after every pass, with `pass` left out when given.
IrFunction ir_of(const std::string& source, const std::string& pass = {}) {
    PassOptions options;
    if (!pass.empty())
        options.disabled.insert(pass);
    std::optional<IrFunction> f = build_ir(compile_source(source), 0, 0, {}, options);
    EXPECT_TRUE(f.has_value());
    // EXPECT_TRUE records a failure but does not stop the test, so a declined build still needs
    // something to return: an empty function.
    return f ? std::move(*f) : IrFunction{};
}

// The additions in the block the loop's back edge leaves from that read a phi.
int additions_reading_a_phi(const IrFunction& f) {
    int found = 0;
    // Goes through every block not marked dead, whichever block the loop ends in. The count is of
    // phi operands, so an addition of two phis adds 2.
    for (const IrBlock& block : f.blocks) {
        if (block.dead)
            continue;
        for (IrValueId id : block.code) {
            const IrValue& v = f.at(id);
            if (v.op != IrOp::Add)
                continue;
            for (IrValueId arg : v.args)
                found += arg >= 0 && f.at(arg).op == IrOp::Phi ? 1 : 0;
        }
    }
    return found;
}

TEST(NativePipeline, ASumALoopCarriesTakesTheCarriedValueLast) {
    const std::string source =
        "var s var a var b var c var i\nwhile < i 9\n  i = + i 1\n  s = + (+ (+ s a) b) c\n";
    // i + 1 reads i's phi; the sum reads s's phi in its last addition, which is what flows back.
    for (const std::string& pass : {std::string(), std::string("reassociation")}) {
        // As written, the sum is ((s + a) + b) + c, with s added first. The pass turns it round so
        // that the constant part of the loop, a + b + c, is one operand and s's phi is the other,
        // leaving one addition between the old s and the new one.
        const IrFunction f = ir_of(source, pass);
        bool last = false;
        for (const IrBlock& block : f.blocks) {
            // A phi's arguments include the value that comes round the loop, so looking at them
            // finds the final addition of each carried sum. Dead blocks are given an empty list.
            for (IrValueId phi : block.dead ? std::vector<IrValueId>{} : block.phis) {
                for (IrValueId arg : f.at(phi).args) {
                    const IrValue& v = f.at(arg);
                    if (v.op == IrOp::Add && f.at(v.args[1]).op == IrOp::Phi &&
                        f.at(v.args[0]).op == IrOp::Add)
                        last = true;
                }
            }
        }
        // The shape must appear with all passes on and be absent without reassociation; otherwise
        // the test would not show that this pass makes it.
        EXPECT_EQ(last, pass.empty()) << ir_text(f);
    }
}

TEST(NativePipeline, WhatALoopComputesTheSameEveryPassIsComputedBeforeIt) {
    const std::string source =
        "var s var a var b var i\nwhile < i 9\n  i = + i 1\n  s = + s (+ a b)\n";
    for (const std::string& pass : {std::string(), std::string("licm")}) {
        const IrFunction f = ir_of(source, pass);
        // a + b: an addition of two cells' first values; before the loop it is in the entry.
        bool before = false;
        for (IrValueId id : f.blocks[static_cast<std::size_t>(f.entry)].code) {
            const IrValue& v = f.at(id);
            before = before || (v.op == IrOp::Add && f.at(v.args[0]).op == IrOp::CellIn &&
                                f.at(v.args[1]).op == IrOp::CellIn);
        }
        EXPECT_EQ(before, pass.empty()) << ir_text(f);
    }
    // The loop must still add to a carried value such as i; moving a + b out may not take the
    // loop's own sums with it.
    EXPECT_GT(additions_reading_a_phi(ir_of(source)), 0);
}

// When step counting is asked for and the budget pass is off, build_ir must return nothing. Code
// built without that pass would not count its steps, so a step limit could not be kept.
TEST(NativePipeline, CountedCodeIsDeclinedWithoutItsBudget) {
    RecordingTarget target;
    PassOptions off;
    off.disabled.insert("budget");
    JitLimits counted;
    counted.count_steps = true;
    EXPECT_FALSE(build_ir(compile_source("var i\nwhile < i 3\n  i = + i 1\n"), 0, 0, counted, off)
                     .has_value());
}

TEST(NativePipeline, EveryPassHasANameAndSaysWhatItDoes) {
    for (const IrPass& pass : ir_passes()) {
        EXPECT_FALSE(pass.name.empty());
        EXPECT_FALSE(pass.does.empty()) << pass.name;
        // Compares addresses, not contents: find_pass has to return the entry of the ir_passes
        // table itself. Two passes sharing a name would fail here too, since one lookup cannot
        // give both addresses.
        EXPECT_EQ(find_pass(pass.name), &pass);
    }
    EXPECT_EQ(find_pass("no-such-pass"), nullptr);
}

// ---- Each pass left out: still exactly the reference ------------------------------------------

class WithoutPass : public testing::TestWithParam<std::string> {};

TEST_P(WithoutPass, GeneratedProgramsEndLikeTheReference) {
    if (!engine_available(Engine::Jit))
        GTEST_SKIP() << "this build has no native tier";
    EngineOptions options;
    options.pipeline = true;
    if (!GetParam().empty())
        options.disabled_passes.insert(GetParam());
    EngineComparison engines(Engine::Jit, options);
    // The fixed seed starts each parameter from the same random sequence, and a failure can be run
    // again.
    std::mt19937 random(4242);
    for (int round = 0; round < 300; ++round) {
        const std::string source = generate_source(random);
        // The result has three states: no value when there is no verdict, an empty string when
        // both engines agree, and otherwise a description of the difference. Programs from source
        // must reach a verdict.
        const auto difference = engines.compare({compile_source(source)}, 10000000);
        ASSERT_TRUE(difference.has_value()) << source;
        ASSERT_EQ(*difference, "") << source;
        // Compiled code has one stack depth everywhere: the pipeline never gives it up.
        ASSERT_TRUE(engines.all_native()) << source;
    }
    for (int round = 0; round < 600; ++round) {
        const Bytecode listing_program = generate_listing(random);
        const auto difference = engines.compare({listing_program}, 20000);
        // Generated listings, unlike compiled source, may end without a verdict. Those rounds are
        // passed over, and native execution is not demanded of them.
        if (difference) {
            ASSERT_EQ(*difference, "") << listing(listing_program);
        }
    }
}

TEST_P(WithoutPass, GeneratedProgramsUnderLimitsStopWhereTheReferenceStops) {
    if (!engine_available(Engine::Jit))
        GTEST_SKIP() << "this build has no native tier";
    EngineOptions options;
    options.pipeline = true;
    if (!GetParam().empty())
        options.disabled_passes.insert(GetParam());
    EngineComparison engines(Engine::Jit, options);
    std::mt19937 random(99);
    for (int round = 0; round < 150; ++round) {
        const Bytecode program = compile_source(generate_source(random));
        // Ten budgets by four stack limits give 40 comparisons for each program. The small budgets
        // stop a run within its first instructions, where stopping one step early or late shows at
        // once; 0 allows no step.
        for (std::uint64_t budget : {0, 1, 2, 3, 5, 8, 13, 40, 200, 5000}) {
            for (std::size_t stack :
                 {std::size_t{0}, std::size_t{1}, std::size_t{2}, no_stack_limit}) {
                ASSERT_EQ(engines.compare_limited(program, {budget, stack}), "")
                    << budget << " steps, stack " << stack << "\n"
                    << listing(program);
            }
        }
    }
}

// The empty name comes first and stands for nothing disabled. The others are read from ir_passes,
// so a pass added there is tested without a change here.
std::vector<std::string> every_pass_and_none() {
    std::vector<std::string> names{""};
    for (const IrPass& pass : ir_passes())
        names.emplace_back(pass.name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Passes, WithoutPass, testing::ValuesIn(every_pass_and_none()),
                         [](const auto& info) {
                             // The empty parameter needs a name of its own. Pass names are
                             // appended as they are, so they must hold only characters that a test
                             // name allows.
                             return info.param.empty() ? std::string("EveryPassOn")
                                                       : "Without_" + info.param;
                         });

}  // namespace
}  // namespace vmlab
