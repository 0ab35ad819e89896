#include "compiler/frontend.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "compiler/hints.h"

namespace vmlab {

namespace {

constexpr std::array<std::string_view, 4> keywords = {"var", "if", "while", "printint"};
constexpr std::array<std::string_view, 3> word_operators = {"and", "or", "not"};
constexpr std::array<std::string_view, 2> booleans = {"true", "false"};

// The POSIX locale's classes, spelled out so that no locale and no byte above 127 can change
// them.
bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool is_letter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& list) {
    for (std::string_view entry : list) {
        if (word == entry)
            return true;
    }
    return false;
}

Token classify_word(std::string word) {
    if (is_one_of(word, keywords))
        return Token(Token::Keyword, std::move(word));
    if (is_one_of(word, word_operators))
        return Token(Token::Operator, std::move(word));
    if (is_one_of(word, booleans))
        return Token(Token::Boolean, std::move(word));
    return Token(Token::Label, std::move(word));
}

std::string describe_character(unsigned char c) {
    if (c >= 0x20 && c < 0x7f)
        return std::string("'") + static_cast<char>(c) + "'";
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "'\\x%02X'", c);
    return buffer;
}

}  // namespace

std::string_view token_type_name(Token::Type type) {
    switch (type) {
        case Token::Keyword: return "Keyword";
        case Token::Assignment: return "Assignment";
        case Token::Operator: return "Operator";
        case Token::LeftParenthesis: return "LeftParenthesis";
        case Token::RightParenthesis: return "RightParenthesis";
        case Token::Number: return "Number";
        case Token::Label: return "Label";
        case Token::Boolean: return "Boolean";
    }
    return "?";
}

std::string token_display(const Token& token) {
    switch (token.type) {
        case Token::Assignment: return "=";
        case Token::LeftParenthesis: return "(";
        case Token::RightParenthesis: return ")";
        default: return token.text;
    }
}

// ---- Tokenizer ------------------------------------------------------------------------------

TokenizeResult tokenize_checked(std::string_view text) {
    TokenizeResult result;
    SourcePosition here;
    std::size_t iter = 0;

    // Moves over count bytes of the current line (tokens never hold a line feed).
    auto advance = [&](std::size_t count) {
        iter += count;
        here.column += static_cast<int>(count);
    };
    auto emit = [&](Token token, std::size_t length) {
        result.tokens.push_back(std::move(token));
        result.positions.push_back(here);
        advance(length);
    };

    while (iter < text.size()) {
        const auto current_char = static_cast<unsigned char>(text[iter]);
        if (is_space(current_char)) {
            if (current_char == '\n') {
                ++iter;
                ++here.line;
                here.column = 1;
            } else {
                advance(1);
            }
        } else if (current_char == '(') {
            emit(Token(Token::LeftParenthesis), 1);
        } else if (current_char == ')') {
            emit(Token(Token::RightParenthesis), 1);
        } else if (current_char == '<' || current_char == '-' || current_char == '+') {
            emit(Token(Token::Operator, std::string(1, static_cast<char>(current_char))), 1);
        } else if (current_char == '=') {
            if (iter + 1 < text.size() && text[iter + 1] == '=') {
                emit(Token(Token::Operator, "=="), 2);
            } else {
                emit(Token(Token::Assignment), 1);
            }
        } else if (is_digit(current_char) || is_letter(current_char)) {
            const bool number = is_digit(current_char);
            std::size_t run_end = iter + 1;
            while (run_end < text.size() &&
                   (number ? is_digit(static_cast<unsigned char>(text[run_end]))
                           : is_letter(static_cast<unsigned char>(text[run_end])))) {
                ++run_end;
            }
            std::string run(text.substr(iter, run_end - iter));
            Token token = number ? Token(Token::Number, std::move(run)) : classify_word(run);
            emit(std::move(token), run_end - iter);
        } else {
            result.error =
                Diagnostic{"illegal character " + describe_character(current_char), here};
            result.tokens.clear();
            result.positions.clear();
            break;
        }
    }
    result.end = position_of(text, text.size());
    return result;
}

std::vector<Token> tokenize(std::string text) {
    TokenizeResult result = tokenize_checked(text);
    if (result.error) {
        // The offending byte is the one at the error's position; find it again in the text.
        std::size_t offset = 0;
        SourcePosition walk;
        while (offset < text.size() && walk != result.error->position) {
            if (text[offset] == '\n') {
                ++walk.line;
                walk.column = 1;
            } else {
                ++walk.column;
            }
            ++offset;
        }
        std::cout << "illegal character: '" << text[offset] << "'" << std::endl;
        std::exit(-1);
    }
    return std::move(result.tokens);
}

// ---- Parser ---------------------------------------------------------------------------------

namespace {

// One parse. In strict mode the first problem ends it; in lenient mode a wrong token where a
// ')', '=' or variable name belongs is reported as "error" and taken in its place, and only
// problems with no token to take end it.
class Parser {
public:
    enum class Mode { strict, lenient };

    Parser(Mode mode, SyntaxTree& tree, TokenIterator begin, TokenIterator end,
           const std::vector<SourcePosition>* positions, SourcePosition end_position)
        : mode_(mode),
          tree_(tree),
          begin_(begin),
          end_(end),
          positions_(positions),
          end_position_(end_position) {}

    std::optional<Diagnostic> error;

    // statement_list = { statement }   (only the end of the tokens ends a list)
    StatementList* statement_list(TokenIterator& iter) {
        DepthGuard guard(*this, iter);
        if (stopped_)
            return nullptr;
        StatementList* list = tree_.new_statement_list();
        while (iter != end_ && !stopped_) {
            Statement* statement = this->statement(iter);
            if (statement != nullptr)
                list->list.push_back(statement);
        }
        return list;
    }

    // statement = "(" statement ")" | label "=" expression | "var" label
    //           | "if" condition statement_list | "while" condition statement_list
    //           | "printint" expression
    Statement* statement(TokenIterator& iter) {
        DepthGuard guard(*this, iter);
        if (stopped_ || !has_token(iter))
            return nullptr;
        const Token& first = *iter;
        switch (first.type) {
            case Token::LeftParenthesis: {
                ++iter;
                Statement* inner = statement(iter);
                if (inner == nullptr || !expect(iter, Token::RightParenthesis, "expected ')'"))
                    return nullptr;
                return inner;
            }
            case Token::Label: {
                Variable* variable = tree_.new_variable(first.text, position(iter));
                ++iter;
                if (!expect(iter, Token::Assignment, "expected '=' after '" + first.text + "'"))
                    return nullptr;
                Expression* value = expression(iter);
                if (value == nullptr)
                    return nullptr;
                Statement* node = tree_.new_statement(Statement::Assignment);
                node->data.Assignment = {variable, value};
                return node;
            }
            case Token::Keyword:
                if (first.text == "var")
                    return declaration(iter);
                if (first.text == "if")
                    return conditional(iter, Statement::If);
                if (first.text == "while")
                    return conditional(iter, Statement::While);
                if (first.text == "printint") {
                    ++iter;
                    Expression* value = expression(iter);
                    if (value == nullptr)
                        return nullptr;
                    Statement* node = tree_.new_statement(Statement::PrintInt);
                    node->data.expression = value;
                    return node;
                }
                break;
            default: break;
        }
        return fail(iter, "expected a statement but found '" + token_display(first) + "'");
    }

    // expression = "(" expression ")" | number | "+" expression expression
    //            | "-" expression expression | label | condition
    Expression* expression(TokenIterator& iter) {
        DepthGuard guard(*this, iter);
        if (stopped_ || !has_token(iter))
            return nullptr;
        const Token& first = *iter;
        if (first.type == Token::LeftParenthesis) {
            ++iter;
            Expression* inner = expression(iter);
            if (inner == nullptr || !expect(iter, Token::RightParenthesis, "expected ')'"))
                return nullptr;
            return inner;
        }
        if (first.type == Token::Number)
            return literal(iter);
        if (first.type == Token::Operator && (first.text == "+" || first.text == "-")) {
            ++iter;
            Expression* left = expression(iter);
            Expression* right = left == nullptr ? nullptr : expression(iter);
            if (right == nullptr)
                return nullptr;
            Expression* node = tree_.new_expression(first.text == "+" ? Expression::Addition
                                                                      : Expression::Subtraction);
            node->data.Addition = {left, right};
            return node;
        }
        if (first.type == Token::Label) {
            Expression* node = tree_.new_expression(Expression::VariableValue);
            node->data.variable = tree_.new_variable(first.text, position(iter));
            ++iter;
            return node;
        }
        BooleanExpression* condition = this->condition(iter);
        if (condition == nullptr)
            return nullptr;
        Expression* node = tree_.new_expression(Expression::Boolean);
        node->data.boolean_expression = condition;
        return node;
    }

    // condition = "(" condition ")" | "==" expression expression | "<" expression expression
    //           | "and" condition condition | "or" condition condition | "not" condition
    //           | "true" | "false"
    BooleanExpression* condition(TokenIterator& iter) {
        DepthGuard guard(*this, iter);
        if (stopped_ || !has_token(iter))
            return nullptr;
        const Token& first = *iter;
        if (first.type == Token::LeftParenthesis) {
            ++iter;
            BooleanExpression* inner = condition(iter);
            if (inner == nullptr || !expect(iter, Token::RightParenthesis, "expected ')'"))
                return nullptr;
            return inner;
        }
        if (first.type == Token::Operator && (first.text == "==" || first.text == "<")) {
            ++iter;
            Expression* left = expression(iter);
            Expression* right = left == nullptr ? nullptr : expression(iter);
            if (right == nullptr)
                return nullptr;
            BooleanExpression* node = tree_.new_boolean_expression(
                first.text == "==" ? BooleanExpression::Equals : BooleanExpression::LessThan);
            node->data.Equals = {left, right};
            return node;
        }
        if (first.type == Token::Operator && (first.text == "and" || first.text == "or")) {
            ++iter;
            BooleanExpression* left = condition(iter);
            BooleanExpression* right = left == nullptr ? nullptr : condition(iter);
            if (right == nullptr)
                return nullptr;
            BooleanExpression* node = tree_.new_boolean_expression(
                first.text == "and" ? BooleanExpression::And : BooleanExpression::Or);
            node->data.And = {left, right};
            return node;
        }
        if (first.type == Token::Operator && first.text == "not") {
            ++iter;
            BooleanExpression* operand = condition(iter);
            if (operand == nullptr)
                return nullptr;
            BooleanExpression* node = tree_.new_boolean_expression(BooleanExpression::Not);
            node->data.negatable_expression = operand;
            return node;
        }
        if (first.type == Token::Boolean) {
            ++iter;
            return tree_.new_boolean_expression(first.text == "true" ? BooleanExpression::True
                                                                     : BooleanExpression::False);
        }
        return fail(iter, "expected a condition but found '" + token_display(first) + "'");
    }

private:
    // Bounds the recursion, so that deeply nested input is an error and not a stack overflow.
    struct DepthGuard {
        Parser& parser;
        DepthGuard(Parser& p, TokenIterator& iter) : parser(p) {
            if (++parser.depth_ > max_nesting_depth && !parser.stopped_) {
                parser.fail(iter, "the program nests deeper than " +
                                      std::to_string(max_nesting_depth) + " levels");
            }
        }
        ~DepthGuard() { --parser.depth_; }
    };

    Statement* declaration(TokenIterator& iter) {
        ++iter;  // "var"
        if (!has_token(iter))
            return nullptr;
        if (iter->type != Token::Label) {
            if (!recover(iter, "expected a variable name after 'var' but found '" +
                                   token_display(*iter) + "'"))
                return nullptr;
        }
        Statement* node = tree_.new_statement(Statement::Declaration);
        node->data.variable = tree_.new_variable(iter->text, position(iter));
        ++iter;
        return node;
    }

    Statement* conditional(TokenIterator& iter, Statement::Type type) {
        ++iter;  // "if" or "while"
        BooleanExpression* condition = this->condition(iter);
        if (condition == nullptr)
            return nullptr;
        // An error inside the body keeps the statements of the body completed before it.
        StatementList* body = statement_list(iter);
        if (body == nullptr)
            return nullptr;
        Statement* node = tree_.new_statement(type);
        node->data.If = {condition, body};
        return node;
    }

    Expression* literal(TokenIterator& iter) {
        std::int64_t value = 0;
        for (char digit : iter->text) {
            value = value * 10 + (digit - '0');
            if (value > 2147483647) {
                return fail(iter, "number " + iter->text + " is out of range (0 to 2147483647)");
            }
        }
        Expression* node = tree_.new_expression(Expression::Literal);
        node->data.literal = static_cast<std::int32_t>(value);
        ++iter;
        return node;
    }

    // True when a token stands at iter; otherwise the input ended where more was needed.
    bool has_token(TokenIterator iter) {
        if (iter != end_)
            return true;
        std::string message = "unexpected end of input";
        if (iter != begin_)
            message += " after '" + token_display(*(iter - 1)) + "'";
        fail(iter, message);
        return false;
    }

    // A token of kind `type` must stand at iter; consumes it (or, leniently, whatever stands).
    bool expect(TokenIterator& iter, Token::Type type, const std::string& what) {
        if (!has_token(iter))
            return false;
        if (iter->type != type &&
            !recover(iter, what + " but found '" + token_display(*iter) + "'"))
            return false;
        ++iter;
        return true;
    }

    // A wrong token where a particular one belongs: strict mode stops, lenient mode reports
    // and lets the caller take the token in its place.
    bool recover(TokenIterator iter, const std::string& message) {
        if (mode_ == Mode::strict) {
            fail(iter, message);
            return false;
        }
        std::cout << "error" << std::endl;
        return true;
    }

    std::nullptr_t fail(TokenIterator iter, const std::string& message) {
        if (!stopped_) {
            stopped_ = true;
            error = Diagnostic{message, position(iter)};
            if (mode_ == Mode::lenient)
                std::cout << "error" << std::endl;
        }
        return nullptr;
    }

    SourcePosition position(TokenIterator iter) const {
        if (iter == end_)
            return end_position_;
        const auto index = static_cast<std::size_t>(iter - begin_);
        if (positions_ != nullptr && index < positions_->size())
            return (*positions_)[index];
        return {};
    }

    Mode mode_;
    SyntaxTree& tree_;
    TokenIterator begin_;
    TokenIterator end_;
    const std::vector<SourcePosition>* positions_;
    SourcePosition end_position_;
    bool stopped_ = false;
    int depth_ = 0;
};

// The trees made by the lenient interface, kept until released or until the process ends.
class TreeRegistry {
public:
    SyntaxTree& make() {
        std::lock_guard lock(mutex_);
        return *trees_.emplace_back(std::make_unique<SyntaxTree>());
    }
    void release(const StatementList* root) {
        std::lock_guard lock(mutex_);
        std::erase_if(trees_, [root](const auto& tree) { return tree->root == root; });
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<SyntaxTree>> trees_;
};

TreeRegistry& registry() {
    static TreeRegistry trees;
    return trees;
}

}  // namespace

ParseResult parse_checked(const std::vector<Token>& tokens,
                          const std::vector<SourcePosition>& positions, SourcePosition end) {
    ParseResult result{std::make_unique<SyntaxTree>(), std::nullopt};
    Parser parser(Parser::Mode::strict, *result.tree, tokens.begin(), tokens.end(), &positions,
                  end);
    TokenIterator iter = tokens.begin();
    result.tree->root = parser.statement_list(iter);
    if (result.tree->root == nullptr)
        result.tree->root = result.tree->new_statement_list();
    result.error = std::move(parser.error);
    if (result.error)
        add_syntax_hints(*result.error, tokens, positions);
    return result;
}

ParseResult parse_source(std::string_view text) {
    TokenizeResult tokens = tokenize_checked(text);
    if (tokens.error) {
        ParseResult result{std::make_unique<SyntaxTree>(), std::move(tokens.error)};
        result.tree->root = result.tree->new_statement_list();
        return result;
    }
    return parse_checked(tokens.tokens, tokens.positions, tokens.end);
}

StatementList* parse(std::vector<Token> tokens) {
    SyntaxTree& tree = registry().make();
    TokenIterator iter = tokens.cbegin();
    Parser parser(Parser::Mode::lenient, tree, tokens.cbegin(), tokens.cend(), nullptr, {});
    tree.root = parser.statement_list(iter);
    if (tree.root == nullptr)
        tree.root = tree.new_statement_list();
    return tree.root;
}

void release_tree(StatementList* root) {
    if (root != nullptr)
        registry().release(root);
}

namespace {

template <typename Node, typename Rule>
Node* parse_rule(TokenIterator& iter, TokenIterator end, Rule rule) {
    SyntaxTree& tree = registry().make();
    Parser parser(Parser::Mode::lenient, tree, iter, end, nullptr, {});
    return (parser.*rule)(iter);
}

}  // namespace

StatementList* parse_statement_list(TokenIterator& iter, TokenIterator end) {
    return parse_rule<StatementList>(iter, end, &Parser::statement_list);
}
Statement* parse_statement(TokenIterator& iter, TokenIterator end) {
    return parse_rule<Statement>(iter, end, &Parser::statement);
}
Expression* parse_expression(TokenIterator& iter, TokenIterator end) {
    return parse_rule<Expression>(iter, end, &Parser::expression);
}
BooleanExpression* parse_boolean_expression(TokenIterator& iter, TokenIterator end) {
    return parse_rule<BooleanExpression>(iter, end, &Parser::condition);
}

}  // namespace vmlab
