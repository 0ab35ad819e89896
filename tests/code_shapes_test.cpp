// The code generator's shapes as the engines find them in finished bytecode: every `==` it
// compiles is found, with its parts where the code generator put them, and the select it builds
// conditions from is the one the recognisers read.
#include "vm/stackmachine/code_shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/compile_source.h"
#include "vm/stackmachine/stack_flow.h"

namespace vmlab {
namespace {

using I = StackmachineInstruction;

std::vector<code_shapes::Equality> equalities_of(const Bytecode& program) {
    const stack_flow flow = follow_stack_depths(program, 0, 0, stack_rule::machine);
    std::vector<int> references(program.size() + 1, 0);
    ++references[0];
    for (const I& instruction : program) {
        if ((instruction.type == I::Jump || instruction.type == I::Jumpleq) &&
            instruction.opt_data >= 0 &&
            static_cast<std::size_t>(instruction.opt_data) <= program.size())
            ++references[static_cast<std::size_t>(instruction.opt_data)];
    }
    return code_shapes::find_equalities(program, flow.depths, references);
}

TEST(CodeShapes, FindsEveryEqualityTheCodeGeneratorMakes) {
    struct Case {
        const char* source;
        std::size_t found;  // the copies of an inner equality count once each
    };
    const Case cases[] = {
        {"var a var b printint == a b", 1},
        {"var a printint == a 7", 1},
        {"var a var b printint == (+ a 1) (- b 2)", 1},
        {"var a var b var c printint == (< a b) (== b c)", 3},  // the inner == twice
        {"var a var b if and (== a b) (not (== b 0)) printint 1", 2},
        {"var a var b var i i = 3 while < 0 i i = - i 1 if == (+ a i) b printint i", 1},
        {"var a var b printint < a b", 0},
    };
    for (const Case& c : cases) {
        const Bytecode program = compile_source(c.source);
        const auto found = equalities_of(program);
        EXPECT_EQ(found.size(), c.found) << c.source;
        for (const code_shapes::Equality& e : found) {
            // right, then left, then the first comparison's sub; the sequence is both operands'
            // code twice and 23 instructions of its own.
            EXPECT_LT(e.start, e.left) << c.source;
            EXPECT_LT(e.left, e.first_sub) << c.source;
            EXPECT_EQ(program[static_cast<std::size_t>(e.first_sub)].type, I::Sub) << c.source;
            EXPECT_EQ(e.end - e.start, 2 * (e.first_sub - e.start) + 23) << c.source;
        }
    }
}

// Each statement the code generator compiles straight through is one assignment shape, with
// its cells and constant; an address past the memory is none.
TEST(CodeShapes, FindsTheStraightAssignments) {
    using A = code_shapes::Assignment;
    struct Case {
        const char* statement;
        A::Kind kind;
        int source;
        int operand;
        int length;
    };
    const Case cases[] = {
        {"x = 7", A::constant, 7, 0, 3},
        {"x = y", A::variable_plus_constant, 2, 0, 4},
        {"x = + y 5", A::variable_plus_constant, 2, 5, 6},
        {"x = - y 5", A::variable_plus_constant, 2, -5, 6},
        {"x = - y 0", A::variable_plus_constant, 2, 0, 6},
        {"x = + y z", A::variable_plus_variable, 2, 3, 7},
        {"x = - y z", A::variable_minus_variable, 2, 3, 7},
    };
    for (const Case& c : cases) {
        const Bytecode program = compile_source(std::string("var x var y var z ") + c.statement);
        const auto found = code_shapes::assignment_at(program, 0, 4);
        ASSERT_TRUE(found.has_value()) << c.statement;
        EXPECT_EQ(found->kind, c.kind) << c.statement;
        EXPECT_EQ(found->target, 1) << c.statement;
        EXPECT_EQ(found->source, c.source) << c.statement;
        EXPECT_EQ(found->operand, c.operand) << c.statement;
        EXPECT_EQ(found->length, c.length) << c.statement;
        EXPECT_EQ(static_cast<std::size_t>(found->length), program.size()) << c.statement;
        // With three cells, x's cell is there but z's (3) is not.
        EXPECT_EQ(code_shapes::assignment_at(program, 0, 3).has_value(),
                  std::string(c.statement).find('z') == std::string::npos)
            << c.statement;
    }
    EXPECT_FALSE(code_shapes::assignment_at(compile_source("printint 1"), 0, 4).has_value());
}

TEST(CodeShapes, TheSelectIsTheCodeGeneratorsOwn) {
    const Bytecode program = compile_source("printint < 1 2");
    // push 2; push 1; sub; then the select resolved in place.
    ASSERT_GE(program.size(), 3u + code_shapes::resolved_select);
    EXPECT_TRUE(code_shapes::is_select(program, 3, 1, 0));
    EXPECT_FALSE(code_shapes::is_select(program, 3, 0, 1));
}

}  // namespace
}  // namespace vmlab
