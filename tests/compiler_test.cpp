#include "compiler/compiler.h"

#include <gtest/gtest.h>

#include <sstream>

#include "compiler/checks.h"
#include "compiler/frontend.h"
#include "compiler/pipeline.h"
#include "support/printers.h"
#include "vm/stackmachine/stackmachine.h"

namespace vmlab {

namespace {

using I = StackmachineInstruction;
using Code = std::vector<StackmachineInstruction>;

std::unique_ptr<SyntaxTree> parsed(const std::string& source) {
    ParseResult result = parse_source(source);
    EXPECT_FALSE(result.error) << source << ": " << result.error->message;
    return std::move(result.tree);
}

Code compiled(const std::string& source) {
    return emit(parsed(source)->root);
}

// Code before jump resolution, labels and markers included.
Code with_labels(const std::string& source) {
    const Compilation compiled = compile(source);
    EXPECT_TRUE(compiled.ok()) << source;
    return compiled.labelled.code;
}

std::string run(const Code& code) {
    std::ostringstream out;
    stackmachine vm(&out);
    vm.set_program_text(code);
    vm.interpret();
    EXPECT_FALSE(vm.exception_set);
    return out.str();
}

struct ShapeCase {
    const char* source;
    Code code;
    bool resolved;  // whether `code` is after jump resolution
    friend void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.source; }
};

class ExactCode : public testing::TestWithParam<ShapeCase> {};

TEST_P(ExactCode, MatchesTheDesign) {
    const ShapeCase& c = GetParam();
    EXPECT_EQ(c.resolved ? compiled(c.source) : with_labels(c.source), c.code) << c.source;
}

// "printint C" prints a condition's value, so these show each condition kind's sequence.
INSTANTIATE_TEST_SUITE_P(
    CodeGenerator, ExactCode,
    testing::Values(
        ShapeCase{"if false printint 3",
                  {{I::Push, 0}, {I::Jumpleq, 4}, {I::Push, 3}, I::PrintInt},
                  true},
        ShapeCase{"if false printint 3",
                  {{I::Push, 0}, {I::Jumpleq, 0}, {I::Push, 3}, I::PrintInt, {I::JumpTarget, 0}},
                  false},
        ShapeCase{"while false printint 1",
                  {{I::Push, 0}, {I::Jumpleq, 5}, {I::Push, 1}, I::PrintInt, {I::Jump, 0}},
                  true},
        ShapeCase{"while false printint 1",
                  {{I::JumpTarget, 0},
                   {I::Push, 0},
                   {I::Jumpleq, 1},
                   {I::Push, 1},
                   I::PrintInt,
                   {I::Jump, 0},
                   {I::JumpTarget, 1}},
                  false},
        ShapeCase{"printint 3", {{I::Push, 3}, I::PrintInt}, true},
        ShapeCase{"var a var b", {}, true}, ShapeCase{"", {}, true},
        ShapeCase{
            "var a a = + 1 2", {{I::Push, 1}, {I::Push, 2}, I::Add, {I::Push, 1}, I::Store}, true},
        ShapeCase{"printint - 7 2", {{I::Push, 7}, {I::Push, 2}, I::Sub, I::PrintInt}, true},
        ShapeCase{"printint x", {{I::Push, 0}, I::Load, I::PrintInt}, true},
        ShapeCase{"if true", {{I::Push, 1}, {I::Jumpleq, 0}, {I::JumpTarget, 0}}, false},
        ShapeCase{"printint < 2 3",
                  {{I::Push, 3},
                   {I::Push, 2},
                   I::Sub,
                   {I::Jumpleq, 0},
                   {I::Push, 1},
                   {I::Jump, 1},
                   {I::JumpTarget, 0},
                   {I::Push, 0},
                   {I::JumpTarget, 1},
                   I::PrintInt},
                  false},
        ShapeCase{"printint and true false",
                  {{I::Push, 1},
                   {I::Jumpleq, 0},
                   {I::Push, 0},
                   {I::Jumpleq, 0},
                   {I::Push, 1},
                   {I::Jump, 1},
                   {I::JumpTarget, 0},
                   {I::Push, 0},
                   {I::JumpTarget, 1},
                   I::PrintInt},
                  false},
        ShapeCase{"printint not true",
                  {{I::Push, 1},
                   {I::Jumpleq, 0},
                   {I::Push, 0},
                   {I::Jump, 1},
                   {I::JumpTarget, 0},
                   {I::Push, 1},
                   {I::JumpTarget, 1},
                   I::PrintInt},
                  false},
        // or: not (and (not l) (not r)); labels drawn outer not first, then inner nots, then and.
        ShapeCase{"printint or true false",
                  {{I::Push, 1},       {I::Jumpleq, 2}, {I::Push, 0},       {I::Jump, 3},
                   {I::JumpTarget, 2}, {I::Push, 1},    {I::JumpTarget, 3}, {I::Jumpleq, 6},
                   {I::Push, 0},       {I::Jumpleq, 4}, {I::Push, 0},       {I::Jump, 5},
                   {I::JumpTarget, 4}, {I::Push, 1},    {I::JumpTarget, 5}, {I::Jumpleq, 6},
                   {I::Push, 1},       {I::Jump, 7},    {I::JumpTarget, 6}, {I::Push, 0},
                   {I::JumpTarget, 7}, {I::Jumpleq, 0}, {I::Push, 0},       {I::Jump, 1},
                   {I::JumpTarget, 0}, {I::Push, 1},    {I::JumpTarget, 1}, I::PrintInt},
                  false}));

struct ValueCase {
    const char* source;
    const char* output;
    friend void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.source; }
};

class Values : public testing::TestWithParam<ValueCase> {};

TEST_P(Values, ComputeWhatTheLanguageMeans) {
    EXPECT_EQ(run(compiled(GetParam().source)), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    CodeGenerator, Values,
    testing::Values(
        ValueCase{"printint true printint false printint not true printint not false", "1001"},
        ValueCase{"printint < 2 3 printint < 3 3 printint < 4 3", "100"},
        ValueCase{"printint == 3 3 printint == 2 3 printint == 4 3", "100"},
        ValueCase{"printint and true true printint and false true printint and true false", "100"},
        ValueCase{"printint or false false printint or true false printint or false true", "011"},
        // Short circuit: the right operand would print if it ran.
        ValueCase{"printint and false == 1 x", "0"},
        ValueCase{"if and < 1 2 < 3 4 printint 7", "7"},
        ValueCase{"if or == 1 2 == 3 3 printint 8", "8"},
        ValueCase{"if or == 1 2 == 3 4 printint 8", ""},
        ValueCase{"printint + == (< 1 2) 1 == 5 5", "2"},
        ValueCase{"if true if false printint 1", ""},
        ValueCase{"if false printint 1 if true printint 2", ""},  // the body runs to the end
        ValueCase{"var i i = 0 while < i 3 printint i i = + i 1", "012"},
        ValueCase{"var i i = 3 while < 0 i i = - i 1 if == i 0 printint 9", "9"},
        ValueCase{"while false printint 1", ""},
        // LessThan decides by the sign of right - left, which wraps for far-apart operands.
        ValueCase{"printint < - 0 2147483647 2147483647", "0"}));

TEST(Variables, EachDeclaredNameHasItsOwnCell) {
    EXPECT_EQ(run(compiled("var a var b a = 1 b = 2 printint a printint b")), "12");
    // Cells in declaration order from 1; a second var keeps the cell.
    EXPECT_EQ(compiled("var a var b var a b = 5"), (Code{{I::Push, 5}, {I::Push, 2}, I::Store}));
    // A use before the var reads cell 0; after it the name has its own cell.
    EXPECT_EQ(compiled("x = 4 var y var x x = 6"),
              (Code{{I::Push, 4}, {I::Push, 0}, I::Store, {I::Push, 6}, {I::Push, 2}, I::Store}));
    // Undeclared names share cell 0.
    EXPECT_EQ(run(compiled("p = 3 printint q")), "3");
}

TEST(Variables, UndeclaredUsesAreFoundInOrder) {
    const auto tree = parsed("var a a = b\nc = a\nvar c printint + c d");
    std::vector<std::string> names;
    for (const Variable* use : undeclared_uses(*tree->root)) {
        names.push_back(std::string(use->label) + "@" +
                        std::to_string(tree->position_of(use).line));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"b@1", "c@2", "d@3"}));
}

TEST(JumpResolution, Rules) {
    // Code without jumps or markers comes back unchanged, whatever its operands.
    const Code plain = {{I::Push, 0}, {I::Push, 1}, I::Add, {I::Halt, 3}};
    EXPECT_EQ(calculate_jumps(plain), plain);
    // A marker at the very end maps to the length; two adjacent markers share an index; a
    // label without a marker becomes 0; a Push equal to a label is not touched.
    EXPECT_EQ(calculate_jumps({{I::Push, 7},
                               {I::Jump, 7},
                               {I::JumpTarget, 5},
                               {I::JumpTarget, 7},
                               {I::Jumpleq, 5},
                               {I::Jump, 9},
                               {I::JumpTarget, 4}}),
              (Code{{I::Push, 7}, {I::Jump, 2}, {I::Jumpleq, 2}, {I::Jump, 0}}));
    // A label with two markers maps to the later one.
    EXPECT_EQ(calculate_jumps({{I::JumpTarget, 1}, {I::Push, 0}, {I::JumpTarget, 1}, {I::Jump, 1}}),
              (Code{{I::Push, 0}, {I::Jump, 1}}));
}

TEST(JumpResolution, LabelsSpreadFarApartOrNegative) {
    // Hand-made code may name any int; labels far outside the markers' range resolve to 0.
    const int far = 2000000000;
    EXPECT_EQ(calculate_jumps({{I::JumpTarget, -far},
                               {I::Jump, far},
                               {I::JumpTarget, far},
                               {I::Jumpleq, -far},
                               {I::Jump, -7},
                               {I::Jump, 3}}),
              (Code{{I::Jump, 1}, {I::Jumpleq, 0}, {I::Jump, 0}, {I::Jump, 0}}));
    EXPECT_EQ(calculate_jumps({{I::JumpTarget, -3},
                               {I::Push, 1},
                               {I::JumpTarget, -1},
                               {I::Jump, -1},
                               {I::Jump, -2},
                               {I::Jump, 40}}),
              (Code{{I::Push, 1}, {I::Jump, 1}, {I::Jump, 0}, {I::Jump, 0}}));
}

TEST(JumpResolution, NoMarkerLeftAndEveryTargetInRange) {
    for (const char* source : {"while < 0 1 if == 1 2 printint or == 1 1 not false",
                               "if and not == 1 2 or < 1 2 false while true printint 3"}) {
        const Code labelled = with_labels(source);
        const Code finished = compiled(source);
        const auto markers = std::count_if(labelled.begin(), labelled.end(), IsJumpTarget{});
        EXPECT_EQ(finished.size(), labelled.size() - static_cast<std::size_t>(markers));
        for (const StackmachineInstruction& instruction : finished) {
            EXPECT_NE(instruction.type, I::JumpTarget);
            if (instruction.type == I::Jump || instruction.type == I::Jumpleq) {
                EXPECT_GE(instruction.opt_data, 0);
                EXPECT_LE(instruction.opt_data, static_cast<int>(finished.size()));
            }
        }
    }
}

TEST(CodeGenerator, TwoCompilationsAreIndependent) {
    const auto tree = parsed("var x while < x 3 x = + x 1 if == x 3 printint x");
    EXPECT_EQ(emit(tree->root), emit(tree->root));
}

// Statements keep the stack depth; expressions and conditions add exactly one value. Checked
// on straight-line code, where the machine's final stack shows the net effect.
TEST(CodeGenerator, StackDisciplineHolds) {
    for (const char* source : {"printint == + 1 2 3", "var a a = or true == a 1", "if true x = 1",
                               "printint not and < 1 2 == 3 3"}) {
        std::ostringstream out;
        stackmachine vm(&out);
        vm.set_program_text(compiled(source));
        vm.interpret();
        EXPECT_FALSE(vm.exception_set) << source;
        EXPECT_TRUE(vm.vm_stack.empty()) << source;
    }
}

TEST(CodeGenerator, SizeIsKnownBeforeGenerating) {
    for (const char* source :
         {"", "var x x = 1", "printint == 1 2", "while or < 1 x and true not false x = - x 1",
          "if == == 1 2 == 3 4 printint + x == 1 < 2 3"}) {
        EXPECT_EQ(bytecode_size(*parsed(source)->root), compiled(source).size()) << source;
    }
    // Nested equalities double the code at each level; the count saturates instead of
    // generating it.
    std::string deep = "printint ";
    for (int i = 0; i < 200; ++i)
        deep += "== 1 ";
    deep += "1";
    EXPECT_EQ(bytecode_size(*parsed(deep)->root), max_bytecode_size + 1);
}

// ---- The pipeline --------------------------------------------------------------------------

TEST(Pipeline, EachInstructionIsPlacedAtTheConstructItCameFrom) {
    const Compilation compiled = compile("var x\nx = 5\nif < x 9\n  printint x");
    ASSERT_TRUE(compiled.ok());
    using P = SourcePosition;
    // Statement code at the statement, operand code at the operand, a condition's own
    // instructions at the condition; markers at their statement.
    const std::vector<std::pair<I, P>> labelled = {
        {I(I::Push, 5), {2, 5}},       {I(I::Push, 1), {2, 1}},       {I(I::Store), {2, 1}},
        {I(I::Push, 9), {3, 8}},       {I(I::Push, 1), {3, 6}},       {I(I::Load), {3, 6}},
        {I(I::Sub), {3, 4}},           {I(I::Jumpleq, 1), {3, 4}},    {I(I::Push, 1), {3, 4}},
        {I(I::Jump, 2), {3, 4}},       {I(I::JumpTarget, 1), {3, 4}}, {I(I::Push, 0), {3, 4}},
        {I(I::JumpTarget, 2), {3, 4}}, {I(I::Jumpleq, 0), {3, 1}},    {I(I::Push, 1), {4, 12}},
        {I(I::Load), {4, 12}},         {I(I::PrintInt), {4, 3}},      {I(I::JumpTarget, 0), {3, 1}},
    };
    ASSERT_EQ(compiled.labelled.code.size(), labelled.size());
    ASSERT_EQ(compiled.labelled.positions.size(), labelled.size());
    std::vector<P> resolved_positions;
    for (std::size_t i = 0; i < labelled.size(); ++i) {
        EXPECT_EQ(compiled.labelled.code[i], labelled[i].first) << i;
        EXPECT_EQ(compiled.labelled.positions[i], labelled[i].second) << i;
        if (labelled[i].first.type != I::JumpTarget)
            resolved_positions.push_back(labelled[i].second);
    }
    EXPECT_EQ(compiled.bytecode.code, calculate_jumps(compiled.labelled.code));
    EXPECT_EQ(compiled.bytecode.positions, resolved_positions);
    ASSERT_EQ(compiled.variables.size(), 1u);
    EXPECT_EQ(compiled.variables[0].name, "x");
    EXPECT_EQ(compiled.variables[0].cell, 1);
    EXPECT_EQ(compiled.variables[0].declared_at, (P{1, 5}));
}

// A sum or difference of two operands (compiled without frames) places its instructions as any
// other expression does: each operand's at the operand, the operation's at the operator.
TEST(Pipeline, AnOperationOnTwoOperandsIsPlacedAtItsParts) {
    const Compilation compiled = compile("var x\nx = - 7\n  x\nprintint + x 1");
    ASSERT_TRUE(compiled.ok());
    using P = SourcePosition;
    const std::vector<std::pair<I, P>> labelled = {
        {I(I::Push, 7), {2, 7}},  {I(I::Push, 1), {3, 3}},  {I(I::Load), {3, 3}},
        {I(I::Sub), {2, 5}},      {I(I::Push, 1), {2, 1}},  {I(I::Store), {2, 1}},
        {I(I::Push, 1), {4, 12}}, {I(I::Load), {4, 12}},    {I(I::Push, 1), {4, 14}},
        {I(I::Add), {4, 10}},     {I(I::PrintInt), {4, 1}},
    };
    ASSERT_EQ(compiled.labelled.code.size(), labelled.size());
    ASSERT_EQ(compiled.labelled.positions.size(), labelled.size());
    for (std::size_t i = 0; i < labelled.size(); ++i) {
        EXPECT_EQ(compiled.labelled.code[i], labelled[i].first) << i;
        EXPECT_EQ(compiled.labelled.positions[i], labelled[i].second) << i;
    }
}

TEST(Pipeline, StagesStopAtTheFirstErrorAndWarningsComeInOrder) {
    const Compilation bad_token = compile("printint 1 $");
    ASSERT_FALSE(bad_token.ok());
    EXPECT_EQ(bad_token.error->position, (SourcePosition{1, 12}));
    EXPECT_EQ(bad_token.tree, nullptr);

    const Compilation bad_syntax = compile("printint 1\nx 5");
    ASSERT_FALSE(bad_syntax.ok());
    EXPECT_EQ(bad_syntax.error->position, (SourcePosition{2, 3}));
    EXPECT_EQ(bad_syntax.tokens.tokens.size(), 4u);
    EXPECT_TRUE(bad_syntax.bytecode.code.empty());

    const Compilation warned = compile("y = x var y var z z = 1");
    ASSERT_TRUE(warned.ok());
    ASSERT_EQ(warned.warnings.size(), 2u);
    EXPECT_EQ(warned.warnings[0].message, "'x' is used but never declared");
    EXPECT_EQ(warned.warnings[0].position, (SourcePosition{1, 5}));
    EXPECT_EQ(warned.warnings[1].message, "'y' is used before its declaration");
    EXPECT_EQ(warned.warnings[1].position, (SourcePosition{1, 1}));
    ASSERT_EQ(warned.variables.size(), 2u);
    EXPECT_EQ(warned.variables[1].name, "z");
    EXPECT_EQ(warned.variables[1].cell, 2);
}

// A diagnostic as one comparable line: message, place and notes.
std::string shown(const Diagnostic& diagnostic) {
    std::string text = diagnostic.message + " @" + std::to_string(diagnostic.position.line) + ":" +
                       std::to_string(diagnostic.position.column);
    for (const DiagnosticNote& note : diagnostic.notes)
        text += " | " + note.message + " @" + std::to_string(note.position.line) + ":" +
                std::to_string(note.position.column);
    return text;
}

// Without the tree the program is compiled a statement at a time, the nodes of each taking
// the place of the last one's: every view and every error must be the tree's.
TEST(Pipeline, AStatementAtATimeGivesWhatTheWholeTreeGives) {
    struct Case {
        std::string source;
        std::uint64_t limit;
    };
    std::string many;  // tokens past the window the tokenizer fills and lets go of
    for (int i = 0; i < 30000; ++i)
        many += "printint + 1 2\n";
    std::vector<Case> cases = {
        {"", default_max_bytecode},
        {"var x\nx = + x 1\nprintint x", default_max_bytecode},
        // Labels drawn across statements, a `<` whose left operand draws labels of its own
        // (counted by node address, which the next statement's nodes take), names used before
        // and without a `var`, a second `var`.
        // (A body runs to the end of the text: the statements after an `if` are inside it.)
        {"y = 1\nvar x\nprintint < + x == x 1 9\nprintint < + x + y x 0\nwhile < + x 1 9 (x = "
         "+ x 1)\nif or true not < (x) == x y printint x\nvar y var x\nprintint < == 1 2 < 3 "
         "4\nprintint q",
         default_max_bytecode},
        {"if < x 2 if < y 3 while false printint + x y\nvar z z = == x y", default_max_bytecode},
        // The size limit: passed by the running total at the third statement, inside a body,
        // by one statement of `==`s alone, and met exactly.
        {"printint 1\nprintint 2\nprintint 3\nprintint 4", 5},
        {"var x\nwhile true\n  x = 1\n  x = 2\n  x = 3", 6},
        {"printint == == 1 2 == 3 4\nprintint 1", 40},
        {"printint 1\nprintint 2", 4},
        // A syntax error after the statement that passes the limit is the error reported; one
        // at the end of the text, or in the first statement, stops all the same.
        {"printint 1\nprintint 2\nprintint 3\nx 5", 3},
        {"var x\nx = + x", default_max_bytecode},
        {"while (< x 1 printint x", default_max_bytecode},
        {"printnt 5", default_max_bytecode},
        // An illegal character comes before every other error, wherever it stands.
        {"printint 1\nx 5\nprintint $", default_max_bytecode},
        {"printint 1\nprintint 2 $ printint 3", 1},
        {"printint 1 #", default_max_bytecode},
        {many, default_max_bytecode},
        {many + "x = (((1 2", default_max_bytecode},
        {"printint (((1\n" + many, default_max_bytecode},
        {many + "printint \xC3\xA9", default_max_bytecode},
        {many + many, 100000},
    };
    for (const Case& c : cases) {
        for (const bool labels : {false, true}) {
            CompileOptions options;
            options.max_bytecode = c.limit;
            options.keep_labelled = labels;
            options.keep_tokens = false;
            const Compilation whole = compile(c.source, options);
            options.keep_tree = false;
            const Compilation by_statement = compile(c.source, options);
            SCOPED_TRACE(c.source.substr(0, 200));
            EXPECT_EQ(by_statement.tree, nullptr);
            EXPECT_EQ(by_statement.tokens.tokens, whole.tokens.tokens);
            ASSERT_EQ(by_statement.error.has_value(), whole.error.has_value());
            if (whole.error) {
                EXPECT_EQ(shown(*by_statement.error), shown(*whole.error));
            }
            EXPECT_EQ(by_statement.code_limit, whole.code_limit);
            EXPECT_EQ(by_statement.labelled.code, whole.labelled.code);
            EXPECT_EQ(by_statement.labelled.positions, whole.labelled.positions);
            EXPECT_EQ(by_statement.bytecode.code, whole.bytecode.code);
            EXPECT_EQ(by_statement.bytecode.positions, whole.bytecode.positions);
            ASSERT_EQ(by_statement.warnings.size(), whole.warnings.size());
            for (std::size_t i = 0; i < whole.warnings.size(); ++i)
                EXPECT_EQ(shown(by_statement.warnings[i]), shown(whole.warnings[i]));
            ASSERT_EQ(by_statement.variables.size(), whole.variables.size());
            for (std::size_t i = 0; i < whole.variables.size(); ++i) {
                EXPECT_EQ(by_statement.variables[i].name, whole.variables[i].name);
                EXPECT_EQ(by_statement.variables[i].cell, whole.variables[i].cell);
                EXPECT_EQ(by_statement.variables[i].declared_at, whole.variables[i].declared_at);
            }
        }
    }
}

// A compilation asked to stop ends where it is asked, with no code and no error: after the
// tokens (no tree), after the tree (no code), and, a statement at a time, before the next
// statement; one never asked to stop gives the program.
TEST(Pipeline, AStopAskedForEndsTheCompilationThere) {
    std::string source;
    for (int i = 0; i < 100; ++i)
        source += "printint + 1 2\n";
    struct Case {
        const char* what;
        bool keep_tree;
        int asks_before_stop;  // the stop answers false this many times, then true
        bool tree;
    };
    const std::vector<Case> cases = {
        {"after the tokens", true, 0, false},
        {"after the tree", true, 1, true},
        {"a statement at a time, at the first", false, 0, false},
        {"a statement at a time, midway", false, 50, false},
    };
    for (const Case& c : cases) {
        CompileOptions options;
        options.keep_tree = c.keep_tree;
        options.keep_tokens = c.keep_tree;
        int asked = 0;
        options.stop = [&] { return asked++ >= c.asks_before_stop; };
        const Compilation stopped = compile(source, options);
        EXPECT_TRUE(stopped.stopped) << c.what;
        EXPECT_TRUE(stopped.ok()) << c.what;
        EXPECT_TRUE(stopped.bytecode.code.empty()) << c.what;
        EXPECT_EQ(stopped.tree != nullptr, c.tree) << c.what;
        EXPECT_EQ(asked, c.asks_before_stop + 1) << c.what;
    }
    CompileOptions options;
    options.stop = [] { return false; };
    const Compilation whole = compile(source, options);
    EXPECT_FALSE(whole.stopped);
    EXPECT_EQ(whole.bytecode.code.size(), compile(source).bytecode.code.size());
}

}  // namespace
}  // namespace vmlab
