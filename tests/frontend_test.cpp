/*
 * Takes source text through the front end stage by stage: cutting into tokens, parsing into a
 * tree, then the places, notes and warnings attached to the outcome. Two parsers are held against
 * each other: the strict one returns a tree with at most one error and its notes, while the
 * lenient one prints "error" on standard output and goes on or stops. Trees are compared as text
 * built by the show() overloads, and most sources sit in tables. Whatever the lenient parser
 * prints must be captured around the call, and the tree it hands out is given back with
 * release_tree() after its last use.
 */
#include "compiler/frontend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace vmlab {
namespace {

// ---- Tokenizer ------------------------------------------------------------------------------

std::string token_text(const std::vector<Token>& tokens) {
    // Each token becomes its type name, followed by a colon and its text if it has any. A bare
    // "Assignment" in the expected strings thus also says that this token carries no text.
    std::string text;
    for (const Token& token : tokens) {
        if (!text.empty())
            text += ' ';
        text += std::string(token_type_name(token.type));
        if (!token.text.empty())
            text += ":" + token.text;
    }
    return text;
}

// GoogleTest finds PrintTo through the argument's type and uses it to name a failing case by its
// source, instead of dumping the bytes of the struct.
struct TokenCase {
    const char* source;
    const char* tokens;
    friend void PrintTo(const TokenCase& c, std::ostream* out) { *out << c.source; }
};

class Tokens : public testing::TestWithParam<TokenCase> {};

// Uses the plain tokenize(), which ends the process on an illegal character, so sources of that
// kind belong in the IllegalCharacters table and not in this one.
TEST_P(Tokens, CutAsTheLanguageSays) {
    EXPECT_EQ(token_text(tokenize(GetParam().source)), GetParam().tokens);
}

// Letters and digits never share a token: "x1" is a label and a number. Keywords are matched with
// their case, so "If" is a label. "==" is taken greedily, which cuts "===" into "==" and "=",
// while "<=" is no operator and falls apart into '<' and '='. A minus is an operator, not part of
// the number. Digits are kept as written, so "007" and a number too large for any integer type
// pass through; judging their range is left to the parser.
INSTANTIATE_TEST_SUITE_P(
    Tokenizer, Tokens,
    testing::Values(
        TokenCase{"", ""}, TokenCase{" \t\n\v\f\r", ""},
        TokenCase{"if false printint 3", "Keyword:if Boolean:false Keyword:printint Number:3"},
        TokenCase{"x1", "Label:x Number:1"}, TokenCase{"1x", "Number:1 Label:x"},
        TokenCase{"If TRUE Var", "Label:If Label:TRUE Label:Var"},
        TokenCase{"-5", "Operator:- Number:5"}, TokenCase{"007", "Number:007"},
        TokenCase{"==", "Operator:=="}, TokenCase{"= =", "Assignment Assignment"},
        TokenCase{"===", "Operator:== Assignment"}, TokenCase{"<=", "Operator:< Assignment"},
        TokenCase{"a =", "Label:a Assignment"},
        TokenCase{"(+1 2)", "LeftParenthesis Operator:+ Number:1 Number:2 RightParenthesis"},
        TokenCase{"and or not true", "Operator:and Operator:or Operator:not Boolean:true"},
        TokenCase{"99999999999999999999", "Number:99999999999999999999"}));

TEST(Tokenizer, PositionsCountBytesAndLines) {
    const TokenizeResult result = tokenize_checked("var x\n\tx = 1\r\n  printint x");
    ASSERT_FALSE(result.error);
    const std::vector<SourcePosition> expected = {{1, 1}, {1, 5}, {2, 2}, {2, 4},
                                                  {2, 6}, {3, 3}, {3, 12}};
    EXPECT_EQ(result.positions, expected);
    EXPECT_EQ(result.end, (SourcePosition{3, 13}));
}

struct IllegalCase {
    const char* source;
    const char* message;
    SourcePosition position;
    friend void PrintTo(const IllegalCase& c, std::ostream* out) { *out << c.source; }
};

class IllegalCharacters : public testing::TestWithParam<IllegalCase> {};

// tokenize_checked() returns the error instead of ending the process, and hands out no tokens with
// it, not even those cut before the illegal character.
TEST_P(IllegalCharacters, AreReportedWhereTheyStand) {
    const TokenizeResult result = tokenize_checked(GetParam().source);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message, GetParam().message);
    EXPECT_EQ(result.error->position, GetParam().position);
    EXPECT_TRUE(result.tokens.empty());
}

// Printable characters are quoted as they are, and other bytes as two upper-case hex digits. In
// the last source the escape \xe9 stops before 't', which is no hex digit, so the text has three
// bytes and the first one is blamed.
INSTANTIATE_TEST_SUITE_P(
    Tokenizer, IllegalCharacters,
    testing::Values(IllegalCase{"printint 3 > 2", "illegal character '>'", {1, 12}},
                    IllegalCase{"var x\nx = 1;", "illegal character ';'", {2, 6}},
                    IllegalCase{"x_y", "illegal character '_'", {1, 2}},
                    IllegalCase{"\xe9t\xe9", "illegal character '\\xE9'", {1, 1}}));

TEST(Tokenizer, NulByteIsIllegal) {
    // The length must be given: built from the pointer alone, the view would end at the NUL and
    // hold just "a".
    const TokenizeResult result = tokenize_checked(std::string_view("a\0b", 3));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message, "illegal character '\\x00'");
    EXPECT_EQ(result.error->position, (SourcePosition{1, 2}));
}

// The console tokenizer reports on standard output and ends the process with -1, which a POSIX
// parent sees as 255 (Windows keeps all 32 bits). Standard output is sent to standard error so
// that the death test sees it.
TEST(TokenizerDeathTest, IllegalCharacterEndsTheProcess) {
#ifdef _WIN32
    constexpr int ended_with = -1;
#else
    constexpr int ended_with = 255;
#endif
    // The block runs in a child process, so redirecting its standard output leaves the test's own
    // untouched. The redirection has to come before tokenize(), which does not return here. The
    // pattern is anchored at both ends and so allows no other output.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            tokenize("printint 3 > 2");
        },
        testing::ExitedWithCode(ended_with), "^illegal character: '>'\n$");
}

// ---- Parser ---------------------------------------------------------------------------------

// The tree as an s-expression, so that expected shapes read at a glance.
std::string show(const Expression* node);
// Expressions can hold conditions and conditions can hold expressions, so the overloads call each
// other and must be declared before the first body.
std::string show(const BooleanExpression* node);

std::string show(const StatementList* list);

// The type says which member of data is in use, so each case reads just the member that goes with
// it. The recursion goes as deep as the tree; for that reason the tests with 100000 levels print
// either a flat tree or none.
std::string show(const Statement* node) {
    switch (node->type) {
        case Statement::Declaration: return "(var " + std::string(node->data.variable->label) + ")";
        case Statement::Assignment:
            return "(= " + std::string(node->data.Assignment.variable->label) + " " +
                   show(node->data.Assignment.expression) + ")";
        case Statement::If:
            return "(if " + show(node->data.If.expression) + " " + show(node->data.If.body) + ")";
        case Statement::While:
            return "(while " + show(node->data.While.expression) + " " +
                   show(node->data.While.body) + ")";
        case Statement::PrintInt: return "(printint " + show(node->data.expression) + ")";
    }
    return "?";
}

// Statements are set between brackets with one space between them, and an empty list gives "[]".
// The opening bracket is already in the text, so a size above 1 means that a statement has been
// written before.
std::string show(const StatementList* list) {
    std::string text = "[";
    for (const Statement* statement : list->list) {
        if (text.size() > 1)
            text += ' ';
        text += show(statement);
    }
    return text + "]";
}

std::string show(const Expression* node) {
    switch (node->type) {
        case Expression::Literal: return std::to_string(node->data.literal);
        // A condition used as an integer is shown without any mark of the wrapping node: "printint
        // not true" gives (printint (not true)).
        case Expression::Boolean: return show(node->data.boolean_expression);
        case Expression::VariableValue: return std::string(node->data.variable->label);
        case Expression::Addition:
            return "(+ " + show(node->data.Addition.left) + " " + show(node->data.Addition.right) +
                   ")";
        case Expression::Subtraction:
            return "(- " + show(node->data.Subtraction.left) + " " +
                   show(node->data.Subtraction.right) + ")";
    }
    return "?";
}

std::string show(const BooleanExpression* node) {
    // The parameters are generic because '==' and '<' hold expressions while 'and' and 'or' hold
    // conditions; the pointer type then picks the matching show().
    auto pair = [](const char* op, const auto* left, const auto* right) {
        return std::string("(") + op + " " + show(left) + " " + show(right) + ")";
    };
    switch (node->type) {
        case BooleanExpression::Equals:
            return pair("==", node->data.Equals.left, node->data.Equals.right);
        case BooleanExpression::LessThan:
            return pair("<", node->data.LessThan.left, node->data.LessThan.right);
        case BooleanExpression::And: return pair("and", node->data.And.left, node->data.And.right);
        case BooleanExpression::Or: return pair("or", node->data.Or.left, node->data.Or.right);
        case BooleanExpression::Not: return "(not " + show(node->data.negatable_expression) + ")";
        case BooleanExpression::True: return "true";
        case BooleanExpression::False: return "false";
    }
    return "?";
}

// The lenient parse of a source, with what it wrote on standard output.
struct LenientParse {
    std::string tree;
    std::string printed;
};

// The source must be free of illegal characters, since tokenize() would end the whole test program
// on one.
LenientParse parse_leniently(const std::string& source) {
    testing::internal::CaptureStdout();
    StatementList* root = parse(tokenize(source));
    // Braced initialisers are evaluated from left to right, so the tree is written out first and
    // the capture closed second. The strings own their text, which lets the tree be released on
    // the next line.
    LenientParse result{show(root), testing::internal::GetCapturedStdout()};
    release_tree(root);
    return result;
}

struct ShapeCase {
    const char* source;
    const char* tree;
    friend void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.source; }
};

class Shapes : public testing::TestWithParam<ShapeCase> {};

// On a correct source the two parsers must agree on the tree, and the lenient one must print
// nothing.
TEST_P(Shapes, StrictAndLenientBuildTheSameTree) {
    const ParseResult strict = parse_source(GetParam().source);
    ASSERT_FALSE(strict.error) << strict.error->message;
    EXPECT_EQ(show(strict.tree->root), GetParam().tree);
    const LenientParse lenient = parse_leniently(GetParam().source);
    EXPECT_EQ(lenient.tree, GetParam().tree);
    EXPECT_EQ(lenient.printed, "");
}

// The body of an if or while takes each statement up to the end of the program: both statements
// after "< i 3" land inside the loop. Parentheses group but leave no node, so "((x))" shows as x.
// Numbers are shown by value, which turns 007 into 7, and 2147483647 is the largest one accepted.
INSTANTIATE_TEST_SUITE_P(
    Parser, Shapes,
    testing::Values(ShapeCase{"", "[]"},
                    ShapeCase{"if false printint 3", "[(if false [(printint 3)])]"},
                    ShapeCase{"var x x = + 1 2 printint x", "[(var x) (= x (+ 1 2)) (printint x)]"},
                    ShapeCase{"var i i = 0 while < i 3 printint i i = + i 1",
                              "[(var i) (= i 0) (while (< i 3) [(printint i) (= i (+ i 1))])]"},
                    ShapeCase{"if and true not false printint - 10 4",
                              "[(if (and true (not false)) [(printint (- 10 4))])]"},
                    ShapeCase{"( printint 1 ) printint 2", "[(printint 1) (printint 2)]"},
                    ShapeCase{"printint 007", "[(printint 7)]"},
                    ShapeCase{"printint + 1 - 5 2", "[(printint (+ 1 (- 5 2)))]"},
                    ShapeCase{"printint not true", "[(printint (not true))]"},
                    ShapeCase{"printint ( < 1 2 )", "[(printint (< 1 2))]"},
                    ShapeCase{"printint == (1) ((x))", "[(printint (== 1 x))]"},
                    ShapeCase{"if (or (true) == 1 2) x = 2147483647",
                              "[(if (or true (== 1 2)) [(= x 2147483647)])]"}));

struct RecoveryCase {
    const char* source;
    const char* tree;
    const char* printed;
    friend void PrintTo(const RecoveryCase& c, std::ostream* out) { *out << c.source; }
};

class Recovery : public testing::TestWithParam<RecoveryCase> {};

// Both outcomes matter here: the tree kept after a mistake, and one printed "error" line for each
// mistake the parser met.
TEST_P(Recovery, LenientParserPrintsErrorAndGoesOnOrStops) {
    const LenientParse result = parse_leniently(GetParam().source);
    EXPECT_EQ(result.tree, GetParam().tree);
    EXPECT_EQ(result.printed, GetParam().printed);
}

// Two rows traced: in "x 5 7" the 5 is used up in place of '=', and 7 becomes the value after one
// error. In "( printint 1 printint 2" the second printint is used up as the ')', and the 2 left
// over begins no statement, so a second error follows and parsing stops.
INSTANTIATE_TEST_SUITE_P(
    Parser, Recovery,
    testing::Values(
        // A wrong token where ')' , '=' or a name belongs is taken in its place.
        RecoveryCase{"x 5 7", "[(= x 7)]", "error\n"},
        RecoveryCase{"var 5", "[(var 5)]", "error\n"},
        RecoveryCase{"( printint 1 printint 2", "[(printint 1)]", "error\nerror\n"},
        RecoveryCase{"printint (1 2", "[(printint 1)]", "error\n"},
        // Where nothing can be taken, parsing stops; the unfinished statement is left out and
        // an enclosing if or while keeps the statements its body completed.
        RecoveryCase{"printint 1 printint", "[(printint 1)]", "error\n"},
        RecoveryCase{"printint 1 3 printint 2", "[(printint 1)]", "error\n"},
        RecoveryCase{"if x printint 1", "[]", "error\n"},
        RecoveryCase{"while true printint 1 printint + 1", "[(while true [(printint 1)])]",
                     "error\n"},
        RecoveryCase{"printint 2147483648", "[]", "error\n"}, RecoveryCase{"var", "[]", "error\n"},
        RecoveryCase{"x =", "[]", "error\n"}, RecoveryCase{"( printint 1", "[]", "error\n"}));

struct ErrorCase {
    const char* source;
    const char* message;
    SourcePosition position;
    friend void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.source; }
};

class StrictErrors : public testing::TestWithParam<ErrorCase> {};

// The strict parser reports the first thing it cannot accept and says both what was expected and
// what it found. Message and place are checked exactly, so a change of wording has to be made in
// the table too.
TEST_P(StrictErrors, NameWhatWasExpectedAndWhere) {
    const ParseResult result = parse_source(GetParam().source);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message, GetParam().message);
    EXPECT_EQ(result.error->position, GetParam().position);
}

// When the input runs out, the place is the end of the text and not the last token: "while <\n" is
// reported at 2:1, after the newline, though the message names '<'. The range of numbers starts at
// 0 because a minus is cut as an operator. In "printint - ( = 1" the parenthesis stands between
// the operator and the wrong token, so the '=' itself is blamed, at 1:14.
INSTANTIATE_TEST_SUITE_P(
    Parser, StrictErrors,
    testing::Values(
        ErrorCase{"var x\nif true\n  ( printint 1\n  printint x",
                  "expected ')' but found 'printint'",
                  {4, 3}},
        ErrorCase{"printint 3 > 2", "illegal character '>'", {1, 12}},
        // The illegal character wins over a syntax error before it.
        ErrorCase{"printint ) >", "illegal character '>'", {1, 12}},
        ErrorCase{"x = 1\ny = 99999999999",
                  "number 99999999999 is out of range (0 to 2147483647)",
                  {2, 5}},
        ErrorCase{"var x\n\n\nwhile", "unexpected end of input after 'while'", {4, 6}},
        ErrorCase{"printint", "unexpected end of input after 'printint'", {1, 9}},
        ErrorCase{"while <\n", "unexpected end of input after '<'", {2, 1}},
        ErrorCase{"x 5 7", "expected '=' after 'x' but found '5'", {1, 3}},
        ErrorCase{"var 5", "expected a variable name after 'var' but found '5'", {1, 5}},
        ErrorCase{"var x 5", "expected a statement but found '5'", {1, 7}},
        ErrorCase{") x = 1", "expected a statement but found ')'", {1, 1}},
        ErrorCase{"if x printint 1", "expected a condition but found 'x'", {1, 4}},
        // An operator short of an operand is named at the operator.
        ErrorCase{"printint == 1 printint",
                  "'==' lacks its second operand: 'printint' cannot be one",
                  {1, 10}},
        ErrorCase{
            "x = + 1 printint x", "'+' lacks its second operand: 'printint' cannot be one", {1, 5}},
        ErrorCase{"if and ) true", "'and' lacks its first operand: ')' cannot be one", {1, 4}},
        ErrorCase{"printint not var", "'not' lacks its operand: 'var' cannot be one", {1, 10}},
        ErrorCase{"printint - = 1", "'-' lacks its first operand: '=' cannot be one", {1, 10}},
        ErrorCase{"printint - ( = 1", "expected a condition but found '='", {1, 14}},
        // ... but an operand of the wrong kind, or a wrong token where no operator waits, is
        // named where it stands.
        ErrorCase{"if and true 5", "expected a condition but found '5'", {1, 13}},
        ErrorCase{"if printint 1", "expected a condition but found 'printint'", {1, 4}},
        ErrorCase{"(x = 1", "unexpected end of input after '1'", {1, 7}}));

TEST(Parser, EveryPrefixOfAProgramEndsCleanly) {
    // Cutting a program anywhere exercises every "input ended here" path; the parser must stop
    // with an error or a tree, never read past the end (the sanitizer build checks).
    const std::string source =
        "var i i = 0 while and < i 3 not == i 7 ( printint - + i 1 (2) ) i = + i 1";
    const std::vector<Token> tokens = tokenize(source);
    // The bound is inclusive, so the last round parses the complete program and the first one
    // parses nothing at all.
    for (std::size_t n = 0; n <= tokens.size(); ++n) {
        const std::vector<Token> prefix(tokens.begin(), tokens.begin() + static_cast<long>(n));
        const ParseResult strict = parse_checked(prefix);
        // A tree with a root is there even when the parse failed, so callers may look at the root
        // without testing the error first.
        ASSERT_NE(strict.tree->root, nullptr);
        testing::internal::CaptureStdout();
        StatementList* lenient = parse(prefix);
        const std::string printed = testing::internal::GetCapturedStdout();
        // The two parsers must agree on which prefixes are wrong: the lenient one prints exactly
        // when the strict one has an error. The trees are compared just for correct prefixes.
        EXPECT_EQ(printed.empty(), !strict.error) << n;
        if (!strict.error) {
            EXPECT_EQ(show(lenient), show(strict.tree->root));
        }
        release_tree(lenient);
    }
}

TEST(Parser, DeepNestingIsBoundedByMemoryOnly) {
    // Each pair is a start and a unit that is repeated 100000 times, so parentheses, negations,
    // bodies and operands are each nested that deep. A parser that used a call frame per level
    // would risk running out of stack here.
    const std::pair<std::string, std::string> nestings[] = {
        {"", "("}, {"printint ", "not "}, {"", "if true "}, {"printint ", "+ 1 "}};
    for (const auto& [prefix, unit] : nestings) {
        std::string source = prefix;
        for (int i = 0; i < 100000; ++i)
            source += unit;
        const ParseResult result = parse_source(source);
        // A body may be empty, so a chain of "if true" that simply ends is a complete program. The
        // other three chains end while something is still owed, and must fail for that reason.
        if (unit == "if true ") {  // a program with empty bodies
            EXPECT_FALSE(result.error) << result.error->message;
            continue;
        }
        // Only the missing end is wrong: every level was taken.
        ASSERT_TRUE(result.error) << unit;
        EXPECT_NE(result.error->message.find("unexpected end of input"), std::string::npos)
            << unit << ": " << result.error->message;
    }
}

TEST(Parser, NumberTokensAreDecimalConversionsOrErrors) {
    // Hand-built tokens may hold what the tokenizer never makes.
    const std::pair<std::string, const char*> numbers[] = {
        {"007", "[(printint 7)]"},
        {"2147483647", "[(printint 2147483647)]"},
        {"2147483648", "[]"},
        {"99999999999999999999", "[]"},
        {"12a", "[]"},
        {"-5", "[]"},
        {"+5", "[]"},
        {"   ", "[]"},
        {"", "[]"},
    };
    for (const auto& [text, tree] : numbers) {
        const std::vector<Token> tokens = {Token(Token::Keyword, "printint"),
                                           Token(Token::Number, text)};
        testing::internal::CaptureStdout();
        StatementList* root = parse(tokens);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(show(root), tree) << "'" << text << "'";
        // The expected output follows from the expected tree: an empty list means the statement
        // was dropped, with one error. The conversion to std::string is needed because comparing
        // two char pointers would compare addresses.
        EXPECT_EQ(printed, std::string(tree) == "[]" ? "error\n" : "") << "'" << text << "'";
        release_tree(root);
        EXPECT_EQ(parse_checked(tokens).error.has_value(), std::string(tree) == "[]") << text;
    }
}

// Calls the grammar rules directly and checks that kept_tree_count() returns to its starting
// value. The count is taken relative to the start because other tests may have left trees behind.
TEST(Parser, EveryTreeHandedOutCanBeReleased) {
    const std::vector<Token> tokens = tokenize("+ 1 2 printint 3 if true x = 1");
    const std::size_t before = kept_tree_count();
    for (int round = 0; round < 1000; ++round) {
        // The rules advance the iterator they are given, so the calls must stay in this order: the
        // sum takes "+ 1 2", the statement takes "printint 3", and the condition is then tried at
        // "if".
        TokenIterator iter = tokens.begin();
        TokenIterator end = tokens.end();  // an lvalue end binds as well as tokens.end()
        Expression* sum = parse_expression(iter, end);
        Statement* print = parse_statement(iter, end);
        BooleanExpression* never = parse_boolean_expression(iter, end);  // "if": no condition
        StatementList* rest = parse_statement_list(iter, end);
        ASSERT_NE(sum, nullptr);
        ASSERT_NE(print, nullptr);
        EXPECT_EQ(never, nullptr);
        ASSERT_NE(rest, nullptr);
        // Three rules succeeded and one returned null, so three trees are kept: a rule that fails
        // leaves none behind to release.
        EXPECT_EQ(kept_tree_count(), before + 3);
        release_tree(sum);
        release_tree(print);
        release_tree(rest);
        release_tree(rest);  // a second release of the same node does nothing
    }
    // After 1000 rounds, even one tree left over per round would show as a difference of 1000.
    EXPECT_EQ(kept_tree_count(), before);
}

TEST(Token, KindAloneConvertsToAToken) {
    // The form with '=' compiles only while Token can be converted from a kind implicitly; the
    // parser's tests and callers may then write a kind where a token is wanted.
    const Token parenthesis = Token::LeftParenthesis;
    EXPECT_EQ(parenthesis, Token(Token::LeftParenthesis, ""));
}

// Spans run from the first byte to just past the last one: "var x" is 1:1 to 1:6. An outer
// construct includes its parentheses, so the print statement ends at 3:19, while the sum inside
// them ends at 3:18.
TEST(SyntaxTree, EveryNodeRemembersItsSpan) {
    const ParseResult result = parse_source("var x\nif < x 10\n  printint (+ x 1)");
    ASSERT_FALSE(result.error);
    const SyntaxTree& tree = *result.tree;
    const Statement* conditional = tree.root->list.at(1);
    const BooleanExpression* less = conditional->data.If.expression;
    const Statement* print = conditional->data.If.body->list.at(0);
    const Expression* sum = print->data.expression;
    // Each row holds the span found and the span expected. The failure message gives the index of
    // the row.
    const SourceSpan spans[][2] = {
        {tree.span_of(tree.root), {{1, 1}, {3, 19}}},
        {tree.span_of(tree.root->list.at(0)), {{1, 1}, {1, 6}}},
        {tree.span_of(conditional), {{2, 1}, {3, 19}}},
        {tree.span_of(less), {{2, 4}, {2, 10}}},
        {tree.span_of(less->data.LessThan.left), {{2, 6}, {2, 7}}},
        {tree.span_of(less->data.LessThan.right), {{2, 8}, {2, 10}}},
        {tree.span_of(conditional->data.If.body), {{3, 3}, {3, 19}}},
        {tree.span_of(print), {{3, 3}, {3, 19}}},
        {tree.span_of(sum), {{3, 13}, {3, 18}}},  // inside the parentheses
        {tree.span_of(sum->data.Addition.right), {{3, 17}, {3, 18}}},
        {tree.span_of(sum->data.Addition.left->data.variable), {{3, 15}, {3, 16}}},
    };
    for (std::size_t i = 0; i < std::size(spans); ++i)
        EXPECT_EQ(spans[i][0], spans[i][1]) << i;
}

// A tree answers only for its own nodes. Asked about a node of another tree, or of none, it gives
// the default span or position instead of one that belongs to a different node.
TEST(SyntaxTree, NodesOfAnotherTreeHaveNoSpanThere) {
    const ParseResult first = parse_source("x = 1");
    ParseResult second = parse_source("\n\n  y = 2");
    const Statement* node = first.tree->root->list.at(0);
    EXPECT_EQ(second.tree->span_of(node), SourceSpan{});
    EXPECT_EQ(second.tree->position_of(node->data.Assignment.variable), SourcePosition{});
    // Setting a span for a foreign node must change neither tree: the next two checks find the
    // first still at 1:1 to 1:6 and the second at 3:3 to 3:8.
    second.tree->set_span(node, OffsetSpan{0, 2});
    EXPECT_EQ(first.tree->span_of(node), (SourceSpan{{1, 1}, {1, 6}}));
    EXPECT_EQ(second.tree->span_of(second.tree->root->list.at(0)), (SourceSpan{{3, 3}, {3, 8}}));

    // A statement on the stack was never part of a tree and has to be recognised as such.
    Statement outside{};
    EXPECT_EQ(first.tree->span_of(&outside), SourceSpan{});
}

TEST(Parser, RulesConsumeExactlyTheirConstruct) {
    const std::vector<Token> tokens = tokenize("+ 1 2 printint 3");
    TokenIterator iter = tokens.begin();
    Expression* sum = parse_expression(iter, tokens.end());
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(show(sum), "(+ 1 2)");
    // The iterator stops right behind the sum, after the three tokens '+', '1' and '2', so the
    // next rule can start from it without any adjustment.
    EXPECT_EQ(iter - tokens.begin(), 3);
    Statement* print = parse_statement(iter, tokens.end());
    ASSERT_NE(print, nullptr);
    EXPECT_EQ(show(print), "(printint 3)");
    EXPECT_EQ(iter, tokens.end());
}

TEST(SyntaxTree, ListCopiesShareNodesAndWhileReadsAsIf) {
    const ParseResult result = parse_source("while true printint 1");
    const Statement* loop = result.tree->root->list.at(0);
    {
        // The copy takes over the pointers, not the nodes. It is destroyed at the end of this
        // block, and the tree is read again afterwards, so the destructor of a list must not free
        // its statements.
        StatementList copy = *result.tree->root;
        EXPECT_EQ(copy.list[0], loop);
    }
    EXPECT_EQ(show(result.tree->root), "[(while true [(printint 1)])]");
    // Code may read a while loop through the If member, as both give the same condition and body.
    // The two structs must keep their layouts in step for this to hold.
    EXPECT_EQ(loop->data.If.expression, loop->data.While.expression);
    EXPECT_EQ(loop->data.If.body, loop->data.While.body);
}

TEST(SyntaxTree, VariablesRememberWhereTheyStand) {
    const ParseResult result = parse_source("var x\n  x = y");
    const Statement* assignment = result.tree->root->list.at(1);
    EXPECT_EQ(result.tree->position_of(assignment->data.Assignment.variable),
              (SourcePosition{2, 3}));
    EXPECT_EQ(result.tree->position_of(assignment->data.Assignment.expression->data.variable),
              (SourcePosition{2, 7}));
}

}  // namespace
}  // namespace vmlab

namespace vmlab {
namespace {

// The pipeline reads tokens in their compact form (a place in the text, one map of its lines);
// tokens spelt out as records with positions of their own go through the same parser by
// another way to their places. Both must tell every error, and every note, at the same place.
TEST(CompactTokens, GiveTheSameDiagnosticsAtTheSamePlacesAsSpeltOutTokens) {
    // Each source must be free of illegal characters and must fail in the parser, as the
    // assertions below demand. Tabs, "\r\n", trailing newlines and ends of input are in the list
    // because that is where two ways of computing places could drift apart.
    const std::vector<std::string> sources = {
        "var x\nif true\n  ( printint 1\n  printint x",
        "x = 1\r\ny = 99999999999",
        "var x\n\n\nwhile",
        "while <\n",
        "\tx 5 7",
        "var 5",
        "if x printint 1",
        "printint == 1 printint",
        "(x = 1",
        "prnitint 5",
        "if ture printint 1",
        "n = n - 1",
        "while < 0 n\n  n = n - 1",
        "printint -5",
        "printint ((1)\n\n",
        "var x x = + x ) 1",
    };
    for (const std::string& source : sources) {
        const ParseResult compact = parse_source(source);
        const TokenizeResult spelt = tokenize_checked(source);
        ASSERT_FALSE(spelt.error) << source;
        const ParseResult records = parse_checked(spelt.tokens, spelt.positions, spelt.end);
        ASSERT_TRUE(compact.error) << source;
        ASSERT_TRUE(records.error) << source;
        EXPECT_EQ(compact.error->message, records.error->message) << source;
        EXPECT_EQ(compact.error->position, records.error->position) << source;
        // The sizes are asserted before the loop, which uses one index for both lists of notes.
        ASSERT_EQ(compact.error->notes.size(), records.error->notes.size()) << source;
        for (std::size_t i = 0; i < compact.error->notes.size(); ++i) {
            EXPECT_EQ(compact.error->notes[i].message, records.error->notes[i].message) << source;
            EXPECT_EQ(compact.error->notes[i].position, records.error->notes[i].position) << source;
        }
    }
    // The notes themselves, where the compact form finds them.
    const ParseResult infix = parse_source("x = 1\nwhile < 0 x\n  x = x - 1");
    ASSERT_TRUE(infix.error);
    // "x = x" is already a whole statement, so the error falls on the '-' that cannot begin the
    // next one. The note stands at the same place and rewrites the line with its own names and
    // numbers.
    EXPECT_EQ(infix.error->position, (SourcePosition{3, 9}));
    ASSERT_EQ(infix.error->notes.size(), 1u);
    EXPECT_EQ(infix.error->notes[0].message,
              "operators come before their operands: write 'x = - x 1'");
    EXPECT_EQ(infix.error->notes[0].position, (SourcePosition{3, 9}));
    const ParseResult paren = parse_source("printint (+ 1\n  (2)");
    ASSERT_TRUE(paren.error);
    // The ')' at 2:5 closes the inner parenthesis, so the text ends at 2:6 with the outer one
    // still open. The first note points back to that one, at 1:10.
    EXPECT_EQ(paren.error->position, (SourcePosition{2, 6}));
    ASSERT_FALSE(paren.error->notes.empty());
    EXPECT_EQ(paren.error->notes[0].position, (SourcePosition{1, 10}));
}

// A run of '(' is parsed as one construct inside them all: every ')' it needs is asked for in
// turn, and the note points at the innermost '(' still open.
TEST(Parser, RunsOfParenthesesCloseOneAtATime) {
    struct Case {
        const char* source;
        const char* message;
        SourcePosition at;
        SourcePosition open;
    };
    // The note must skip parentheses that are already closed. In "printint ((+ 1 2) 3" the inner
    // '(' at column 11 is closed at column 17, so the 3 is blamed and the note names the outer '('
    // at column 10.
    const Case cases[] = {
        {"((printint 1)", "unexpected end of input after ')'", {1, 14}, {1, 1}},
        {"printint ((+ 1 2) 3", "expected ')' but found '3'", {1, 19}, {1, 10}},
        {"if ((< 1 2) printint 1", "expected ')' but found 'printint'", {1, 13}, {1, 4}},
        {"printint ( ( 1 ) ( 2", "expected ')' but found '('", {1, 18}, {1, 10}},
    };
    for (const Case& c : cases) {
        const ParseResult result = parse_source(c.source);
        ASSERT_TRUE(result.error) << c.source;
        EXPECT_EQ(result.error->message, c.message) << c.source;
        EXPECT_EQ(result.error->position, c.at) << c.source;
        ASSERT_FALSE(result.error->notes.empty()) << c.source;
        EXPECT_EQ(result.error->notes[0].position, c.open) << c.source;
    }
    // The parentheses leave no node, so the tree stays flat however many there are, and printing
    // it needs no deep recursion.
    const ParseResult deep =
        parse_source(std::string(100000, '(') + "printint 1" + std::string(100000, ')'));
    EXPECT_FALSE(deep.error);
    EXPECT_EQ(show(deep.tree->root), "[(printint 1)]");
}

// A map asked in any order, with or without the hint of the last answer, gives the same place.
TEST(PositionMap, AnswersAlikeInAnyOrder) {
    // The text has an empty line and ends in a newline, the places where a line lookup is easily
    // off by one: offset 3 is the empty line at 2:1, and offset 4 is the 'c' at 3:1.
    const std::string text = "ab\n\ncde\nf\n";
    const PositionMap map = PositionMap::of_text(text);
    // position_of() serves as the reference. The offset equal to the text's size is included,
    // since errors at the end of input ask for that place.
    std::vector<SourcePosition> expected;
    for (std::size_t offset = 0; offset <= text.size(); ++offset)
        expected.push_back(position_of(text, offset));
    // The same hint goes through the rising pass and on into the falling one, so the map has to
    // cope with a hint that lies ahead of the offset as well as one behind it.
    std::size_t hint = 0;
    for (std::size_t offset = 0; offset <= text.size(); ++offset)
        EXPECT_EQ(map.at(static_cast<std::uint32_t>(offset), hint), expected[offset]) << offset;
    // The offset is unsigned, so the decrement sits in the condition: the body sees 10 down to 0,
    // and the loop ends before a wrapped value could be used.
    for (std::size_t offset = text.size() + 1; offset-- > 0;)
        EXPECT_EQ(map.at(static_cast<std::uint32_t>(offset), hint), expected[offset]) << offset;
    // Asks without a hint and in steps of three, at offsets 0, 3, 6 and 9, so that the answers do
    // not rest on a neighbour's.
    for (std::size_t offset = 0; offset <= text.size(); offset += 3)
        EXPECT_EQ(map.at(static_cast<std::uint32_t>(offset)), expected[offset]) << offset;
}

// The habits other languages bring each get a note of what this one writes, at the place the
// note names; the error itself is the one the text makes without them.
TEST(HabitHints, NameWhatThisLanguageWritesInstead) {
    struct Case {
        std::string source;
        std::string note;
        SourcePosition at;
    };
    // The place is that of the foreign spelling itself. Spellings of two characters are named
    // whole, as with '!=' and '//', and the note quotes what to write in their place.
    const std::vector<Case> cases = {
        {"if > x 3 printint x", "there is no '>': write '< b a' for a > b", {1, 4}},
        {"if >= x 3 printint x", "there is no '>=': write 'not < a b' for a >= b", {1, 4}},
        {"if != x 3 printint x", "there is no '!=': write 'not == a b' for a != b", {1, 4}},
        {"if ! true printint 1", "write 'not' for '!'", {1, 4}},
        {"printint * 2 3",
         "the only operators on integers are '+' and '-' (multiply by adding in a 'while' loop)",
         {1, 10}},
        {"printint / 6 3",
         "the only operators on integers are '+' and '-' (multiply by adding in a 'while' loop)",
         {1, 10}},
        {"printint 1 # one",
         "there are no comments: take out the '#' and the rest of its line",
         {1, 12}},
        {"printint 1 // one",
         "there are no comments: take out the '//' and the rest of its line",
         {1, 12}},
        {"printint 1;", "statements need no separator: take out the ';'", {1, 11}},
        {"if && true true printint 1", "write 'and' for '&&'", {1, 4}},
        {"if <= x 3 printint x", "there is no '<=': write 'not < b a' for a <= b", {1, 4}},
        {"if true printint 1\nelse printint 2",
         "there is no 'else': the body of an 'if' runs to the end of the program; put the other "
         "branch first, as 'if not ...'",
         {2, 1}},
    };
    for (const Case& c : cases) {
        const ParseResult result = parse_source(c.source);
        ASSERT_TRUE(result.error) << c.source;
        bool found = false;
        // An error may carry several notes, so the expected one is searched for by message and
        // place; its rank among them is not checked.
        for (const DiagnosticNote& note : result.error->notes)
            found = found || (note.message == c.note && note.position == c.at);
        EXPECT_TRUE(found) << c.source << ": " << result.error->message;
    }
    // '< =' apart is no habit: nothing is said of it.
    const ParseResult apart = parse_source("if < = x 3 printint x");
    // The tokenizer cuts "<=" and "< =" into the same two tokens, so it is the gap between them
    // that tells the two spellings apart.
    ASSERT_TRUE(apart.error);
    EXPECT_TRUE(apart.error->notes.empty());
}

// A line indented less than the body it is in: one warning, at the first such line, naming the
// innermost body; a body on the line of its `if` sets no indentation.
TEST(HabitHints, ALineIndentedLessThanItsBodyIsWarnedOf) {
    struct Case {
        std::string source;
        std::optional<SourcePosition> warned_at;
        SourcePosition owner;
    };
    const std::vector<Case> cases = {
        {"var i\nwhile < i 3\n    i = + i 1\nprintint i\n", SourcePosition{4, 1}, {2, 1}},
        {"if true\n  if false\n    printint 1\n  printint 2\nprintint 3",
         SourcePosition{4, 3},
         {2, 3}},
        {"if true\n\tprintint 1\nprintint 2", SourcePosition{3, 1}, {1, 1}},
        {"if true printint 1\nprintint 2", std::nullopt, {}},
        {"if true\n  printint 1\n  printint 2\n    printint 3", std::nullopt, {}},
        {"printint 1\n  printint 2\nprintint 3", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        const ParseResult result = parse_source(c.source);
        // A warning does not make the parse fail: the source is accepted and the remark comes
        // along with the result.
        ASSERT_FALSE(result.error) << c.source;
        if (!c.warned_at) {
            EXPECT_TRUE(result.warnings.empty()) << c.source;
            continue;
        }
        // Exactly one warning must be there before front() may be used; the same holds for its
        // single note, which names the if or while that owns the body.
        ASSERT_EQ(result.warnings.size(), 1u) << c.source;
        const Diagnostic& warning = result.warnings.front();
        EXPECT_EQ(warning.position, *c.warned_at) << c.source;
        ASSERT_EQ(warning.notes.size(), 1u) << c.source;
        EXPECT_EQ(warning.notes.front().position, c.owner) << c.source;
        EXPECT_NE(warning.message.find("a body runs to the end of the program"), std::string::npos);
    }
}

}  // namespace
}  // namespace vmlab
