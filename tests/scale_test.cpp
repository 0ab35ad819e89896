// Programs far longer and deeper than anyone writes by hand, generated here: every stage must
// take them in time linear in their size and without the native stack growing with their depth
// (the sanitizer build, with its larger frames, runs them too).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "compiler/checks.h"
#include "compiler/pipeline.h"
#include "listing/ast_dump.h"
#include "support/counting_buffer.h"
#include "vm/stackmachine/stackmachine.h"

namespace vmlab {
namespace {

std::string repeat(std::string_view unit, int count) {
    std::string text;
    text.reserve(unit.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

// A distinct name of letters for each number (no word of the language starts with z).
std::string name_of(int number) {
    std::string name = "z";
    do {
        name += static_cast<char>('a' + number % 26);
        number /= 26;
    } while (number > 0);
    return name;
}

std::string distinct_variables(int count) {
    std::string source;
    for (int i = 0; i < count; ++i)
        source += "var " + name_of(i) + " " + name_of(i) + " = " + std::to_string(i) + " ";
    return source + "printint " + name_of(count - 1);
}

using test_support::CountingBuffer;

struct LargeCase {
    const char* name;
    std::string source;
    std::string output;
    // A failing case names its shape, not the bytes of a program of a million characters.
    friend void PrintTo(const LargeCase& c, std::ostream* out) { *out << c.name; }
};

constexpr int deep = 100000;

std::vector<LargeCase> large_cases() {
    return {
        {"ifs_in_a_row", "var x x = 0 " + repeat("if true x = + x 1 ", deep) + "printint x",
         std::to_string(deep)},
        {"plus_chain", "printint " + repeat("+ 1 ", deep) + "0", std::to_string(deep)},
        {"parentheses", "printint " + repeat("(", deep) + "7" + repeat(")", deep), "7"},
        {"not_chain", "printint " + repeat("not ", deep) + "false", "0"},
        {"or_chain_right", "printint " + repeat("or false ", deep) + "true", "1"},
        {"or_chain_left", "printint " + repeat("or ", deep) + "false" + repeat(" false", deep),
         "0"},
        {"and_chain", "printint " + repeat("and true ", deep) + "true", "1"},
        {"less_chain_left", "printint " + repeat("< ", deep) + "0" + repeat(" 5", deep), "1"},
        {"less_chain_right", "printint " + repeat("< 0 ", deep) + "1", "1"},
        // Each `==` compiles its operands twice, so its depth is bounded by the code size.
        {"equals_chain", "printint " + repeat("== ", 16) + repeat("1 ", 17), "1"},
        {"distinct_variables", distinct_variables(deep), std::to_string(deep - 1)},
        {"nested_while", "var i i = 0 " + repeat("while < i 1 ", 1000) + "i = + i 1 printint i",
         "1"},
    };
}

class LargePrograms : public testing::TestWithParam<LargeCase> {};

TEST_P(LargePrograms, CompileAndRunWithTheRightOutput) {
    const LargeCase& c = GetParam();
    const Compilation compiled = compile(c.source);
    ASSERT_TRUE(compiled.ok()) << compiled.error->message;
    EXPECT_EQ(bytecode_size(*compiled.tree->root), compiled.bytecode.code.size());
    EXPECT_EQ(compiled.bytecode.positions.size(), compiled.bytecode.code.size());
    std::ostringstream out;
    stackmachine vm(&out);
    vm.set_program_text(compiled.bytecode.code);
    vm.interpret();
    EXPECT_FALSE(vm.exception_set);
    EXPECT_EQ(out.str(), c.output);
}

INSTANTIATE_TEST_SUITE_P(Scale, LargePrograms, testing::ValuesIn(large_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Scale, SpansAndLinesStayWithTheirNodesInALargeTree) {
    // One statement per line, under one `if`: the nodes fill many blocks of the tree.
    const int lines = deep;
    std::string source = "var x\nif true\n";
    for (int line = 3; line <= lines; ++line)
        source += "x = + x " + std::to_string(line) + "\n";
    const Compilation compiled = compile(source);
    ASSERT_TRUE(compiled.ok()) << compiled.error->message;
    const SyntaxTree& tree = *compiled.tree;
    const StatementList& body = *tree.root->list.at(1)->data.If.body;
    ASSERT_EQ(body.list.size(), static_cast<std::size_t>(lines - 2));
    EXPECT_EQ(tree.span_of(tree.root->list.at(1)).end.line, lines);
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64},
                          std::size_t{4095}, body.list.size() / 2, body.list.size() - 1}) {
        const Statement* statement = body.list[i];
        const int line = static_cast<int>(i) + 3;
        const int width = static_cast<int>(("x = + x " + std::to_string(line)).size());
        EXPECT_EQ(tree.span_of(statement), (SourceSpan{{line, 1}, {line, 1 + width}})) << i;
        const Expression* sum = statement->data.Assignment.expression;
        EXPECT_EQ(tree.span_of(sum).begin, (SourcePosition{line, 5})) << i;
        EXPECT_EQ(tree.position_of(sum->data.Addition.left->data.variable),
                  (SourcePosition{line, 7}))
            << i;
    }
    // Each assignment is six instructions after the two of the `if`; they sit on its line.
    const std::vector<SourcePosition>& positions = compiled.bytecode.positions;
    ASSERT_EQ(positions.size(), 2 + 6 * body.list.size());
    for (std::size_t i : {std::size_t{0}, body.list.size() / 3, body.list.size() - 1}) {
        for (std::size_t k = 0; k < 6; ++k)
            EXPECT_EQ(positions[2 + 6 * i + k].line, static_cast<int>(i) + 3) << i << " " << k;
    }
}

TEST(Scale, DeepTreesListWithoutRecursion) {
    // The listing indents by depth, so its length grows with the square of the nesting.
    const int depth = 20000;
    const Compilation compiled = compile("printint " + repeat("+ 1 ", depth) + "0");
    ASSERT_TRUE(compiled.ok());
    CountingBuffer buffer;
    std::ostream out(&buffer);
    dump_tree(out, *compiled.tree->root);
    // PrintInt, each Addition with its Literal 1, the final Literal 0.
    std::size_t expected = std::string("PrintInt\n").size();
    for (std::size_t d = 1; d <= depth; ++d)
        expected += 2 * d + std::string("Addition\n").size() + 2 * (d + 1) +
                    std::string("Literal 1\n").size();
    expected += 2 * (depth + 1) + std::string("Literal 0\n").size();
    EXPECT_EQ(buffer.count, expected);
}

TEST(Scale, TooLargeCodeIsBlamedOnTheStatementThatPassesTheLimit) {
    // 19 nested `==` need more than 2^24 instructions; the statement before fits.
    const std::string source = "printint 1\nprintint " + repeat("== ", 24) + repeat("1 ", 25);
    const Compilation compiled = compile(source);
    ASSERT_FALSE(compiled.ok());
    EXPECT_NE(compiled.error->message.find("program too large"), std::string::npos);
    EXPECT_EQ(compiled.error->position, (SourcePosition{2, 1}));
    EXPECT_TRUE(compiled.bytecode.code.empty());

    // Many small statements that pass it together: the one at which the total passes.
    CompileOptions small;
    small.max_bytecode = 5;
    const Compilation many = compile("printint 1\nprintint 2\nprintint 3", small);
    ASSERT_FALSE(many.ok());
    EXPECT_EQ(many.error->position, (SourcePosition{3, 1}));
}

}  // namespace
}  // namespace vmlab
