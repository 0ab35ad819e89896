// The library as a user's program meets it: the records and entry points by their documented
// names and types, written the way a program built on them would write them (plain copies of
// names, a VariableMap keyed by a node's name, a name set on a node and then compiled, the rule
// functions called with a vector's own iterators). Under ASan a name that did not belong to
// its node would show here as a use after free.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "compiler/ast.h"
#include "compiler/compiler.h"
#include "compiler/frontend.h"
#include "vm/stackmachine/stackmachine.h"

namespace vmlab {
namespace {

static_assert(std::is_same_v<decltype(Variable::label), std::string>);
static_assert(std::is_same_v<decltype(StatementList::list), std::vector<Statement*>>);
static_assert(std::is_same_v<decltype(Token::text), std::string>);
static_assert(std::is_same_v<std::underlying_type_t<Token::Type>, std::int32_t>);
static_assert(std::is_same_v<std::underlying_type_t<Statement::Type>, std::int32_t>);
static_assert(std::is_same_v<std::underlying_type_t<Expression::Type>, std::int32_t>);
static_assert(std::is_same_v<std::underlying_type_t<BooleanExpression::Type>, std::int32_t>);
static_assert(std::is_same_v<decltype(Expression::Data::literal), std::int32_t>);
static_assert(std::is_same_v<VariableMap::key_type, std::string>);
static_assert(std::is_same_v<VariableMap::mapped_type, int>);
static_assert(std::is_same_v<decltype(JumpTargetGenerator::count), int>);
// A While reads through its If member: one record type for both.
static_assert(std::is_same_v<decltype(Statement::Data::If), decltype(Statement::Data::While)>);
static_assert(
    std::is_same_v<decltype(Expression::Data::Addition), decltype(Expression::Data::Subtraction)>);
static_assert(std::is_same_v<decltype(BooleanExpression::Data::Equals),
                             decltype(BooleanExpression::Data::LessThan)>);
static_assert(
    std::is_same_v<decltype(BooleanExpression::Data::And), decltype(BooleanExpression::Data::Or)>);

std::string make_name(int i) {
    return "a_name_long_enough_to_live_on_the_heap_" + std::to_string(i);
}

std::string run(const std::vector<StackmachineInstruction>& code) {
    testing::internal::CaptureStdout();
    stackmachine machine(&std::cout);
    machine.set_program_text(code);
    machine.interpret();
    return testing::internal::GetCapturedStdout();
}

TEST(LibraryUser, NamesAreTheNodesOwnStrings) {
    std::vector<Token> tokens = tokenize("var x x = 41 x = + x 1 printint x");
    StatementList* program = parse(tokens);
    ASSERT_EQ(program->list.size(), 4u);
    Variable& declared = *program->list[0]->data.variable;
    const std::string copied = declared.label;  // a plain copy
    EXPECT_EQ(copied, "x");
    VariableMap cells;
    cells[declared.label] = 7;  // a map keyed by the node's name
    EXPECT_EQ(cells.at("x"), 7);

    // Renamed to strings that die at once: the nodes keep their own copies, and the program
    // compiles and runs as one of the new name.
    for (Statement* statement : program->list) {
        switch (statement->type) {
            case Statement::Declaration: statement->data.variable->label = make_name(1); break;
            case Statement::Assignment:
                statement->data.Assignment.variable->label = make_name(1);
                if (statement->data.Assignment.expression->type == Expression::Addition)
                    statement->data.Assignment.expression->data.Addition.left->data.variable
                        ->label = make_name(1);
                break;
            case Statement::PrintInt:
                statement->data.expression->data.variable->label = make_name(1);
                break;
            default: break;
        }
    }
    EXPECT_EQ(run(emit(program)), "42");
    // A name made by hand on a tree made by hand.
    Variable name;
    EXPECT_TRUE(name.label.empty());
    name.label = make_name(2);
    Expression value{Expression::Literal, {}};
    value.data.literal = 5;
    Statement store{Statement::Assignment, {}};
    store.data.Assignment = {&name, &value};
    Expression read{Expression::VariableValue, {}};
    read.data.variable = &name;
    Statement print{Statement::PrintInt, {}};
    print.data.expression = &read;
    StatementList hand_made;
    hand_made.list = {&store, &print};
    EXPECT_EQ(run(emit(&hand_made)), "5");
    release_tree(program);
}

TEST(LibraryUser, RuleFunctionsTakeAVectorsOwnIterators) {
    std::vector<Token> tokens = tokenize("+ 1 2 printint 3");
    std::vector<Token>::iterator iter = tokens.begin();
    Expression* sum = parse_expression(iter, tokens.end());
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->type, Expression::Addition);
    EXPECT_EQ(iter - tokens.begin(), 3);  // left on the token after the construct
    Statement* print = parse_statement(iter, tokens.end());
    ASSERT_NE(print, nullptr);
    EXPECT_EQ(iter, tokens.end());

    std::vector<Token> condition = tokenize("and true not false");
    auto at = condition.begin();
    BooleanExpression* both = parse_boolean_expression(at, condition.end());
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->type, BooleanExpression::And);
    EXPECT_EQ(at, condition.end());

    std::vector<Token> program = tokenize("var i i = 0 while < i 3 i = + i 1");
    auto from = program.begin();
    StatementList* list = parse_statement_list(from, program.end());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->list.size(), 3u);
    EXPECT_EQ(from, program.end());
    // The same through const iterators.
    std::vector<Token>::const_iterator constant = program.cbegin();
    StatementList* again = parse_statement_list(constant, program.cend());
    EXPECT_EQ(emit(again), emit(list));
    release_tree(sum);
    release_tree(print);
    release_tree(both);
    release_tree(list);
    release_tree(again);
}

}  // namespace
}  // namespace vmlab
