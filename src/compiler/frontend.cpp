#include "compiler/frontend.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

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

// The code point of a well-formed UTF-8 sequence at the start of `bytes` (shortest form, no
// surrogate) and its length, or nothing.
std::optional<std::pair<char32_t, std::size_t>> utf8_character(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return std::nullopt;
    }
    if (bytes.size() < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u)
            return std::nullopt;
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    return std::pair{code, length};
}

// Characters that would move or hide text on a terminal: named by their number alone.
bool shows_itself(char32_t code) {
    return !(code <= 0x9F || (code >= 0x200B && code <= 0x200F) ||
             (code >= 0x2028 && code <= 0x202E) || (code >= 0x2060 && code <= 0x206F) ||
             code == 0xFEFF || (code >= 0xFFF9 && code <= 0xFFFB));
}

// The message for the character at `offset`, named as 'x' for printable ASCII, 'é' (U+00E9)
// for a character of UTF-8 and '\\xC3' for a byte that begins none.
std::string illegal_character(std::string_view text, std::size_t offset) {
    const auto c = static_cast<unsigned char>(text[offset]);
    if (c >= 0x20 && c < 0x7f)
        return std::string("illegal character '") + static_cast<char>(c) + "'";
    char buffer[16];
    if (const auto character = utf8_character(text.substr(offset))) {
        const auto [code, length] = *character;
        std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(code));
        if (code == 0xFEFF && offset == 0)
            return "the text starts with a byte-order mark (U+FEFF): save it without one";
        if (code == 0xFEFF)
            return "illegal character U+FEFF (a byte-order mark)";
        if (!shows_itself(code))
            return "illegal character " + std::string(buffer);
        return "illegal character '" + std::string(text.substr(offset, length)) + "' (" + buffer +
               ")";
    }
    std::snprintf(buffer, sizeof buffer, "'\\x%02X'", c);
    return "illegal character " + std::string(buffer);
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
            Token token =
                number ? Token(Token::Number, std::move(run)) : classify_word(std::move(run));
            emit(std::move(token), run_end - iter);
        } else {
            result.error = Diagnostic{illegal_character(text, iter), here};
            result.tokens.clear();
            result.positions.clear();
            break;
        }
    }
    // The views keep the tokens as long as the compilation: drop the slack of their growth
    // (up to half of what they hold) while nothing else is held beside them.
    result.tokens.shrink_to_fit();
    result.positions.shrink_to_fit();
    result.end = position_of(text, text.size());
    return result;
}

std::vector<Token> tokenize(std::string text) {
    TokenizeResult result = tokenize_checked(text);
    if (result.error) {
        // The offending byte is the one at the error's position; find it again in the text.
        std::size_t offset = 0;
        for (SourcePosition walk; offset < text.size() && walk != result.error->position; ++offset)
            step_past(walk, text[offset]);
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
//
// The rules call each other through an explicit stack of frames rather than the native one, so
// that nesting is bounded by memory alone: a body runs to the end of the program, and 10^5
// `if`s in a row nest 10^5 deep. A frame's stage says where its rule resumes once the rule it
// called has left its node (or nullptr, when it could not go on) in `returned_`.
class Parser {
public:
    enum class Mode { strict, lenient };
    enum class Rule : std::uint8_t { statement_list, statement, expression, condition };

    Parser(Mode mode, SyntaxTree& tree, TokenIterator begin, TokenIterator end,
           const std::vector<SourcePosition>* positions, SourcePosition end_position)
        : mode_(mode),
          tree_(tree),
          begin_(begin),
          end_(end),
          positions_(positions != nullptr && !positions->empty() ? positions : nullptr),
          end_position_(end_position) {}

    std::optional<Diagnostic> error;

    // Parses one construct of `rule` from iter on; nullptr when it could not go on.
    void* run(Rule rule, TokenIterator& iter) {
        call(rule, iter);
        while (!frames_.empty()) {
            switch (frames_.back().rule) {
                case Rule::statement_list: statement_list(iter); break;
                case Rule::statement: statement(iter); break;
                case Rule::expression: expression(iter); break;
                case Rule::condition: condition(iter); break;
            }
        }
        return returned_;
    }

private:
    struct Frame {
        Rule rule;
        int stage;
        TokenIterator first;  // the construct's first token
        void* partial;        // the list being filled, or what an earlier stage built
    };

    // Stages shared by the rules.
    enum Stage : int {
        start = 0,
        inner = 1,       // the construct inside "(" came back; ")" follows
        operand = 2,     // the first operand (or the condition of if/while) came back
        second = 3,      // the second operand (or the body) came back
        next = 4,        // statement_list: look for the next statement
        statement_done,  // statement_list: a statement came back
    };

    void call(Rule rule, TokenIterator iter) { frames_.push_back({rule, start, iter, nullptr}); }
    void resume(int stage, Rule rule, TokenIterator iter) {
        frames_.back().stage = stage;
        call(rule, iter);
    }
    void leave(void* node) {
        returned_ = node;
        frames_.pop_back();
    }
    template <typename Node>
    void leave_with_span(Node* node, TokenIterator iter) {
        if (positions_ != nullptr)
            tree_.set_span(node, {position(frames_.back().first), end_of_previous(iter)});
        leave(node);
    }
    Frame& frame() { return frames_.back(); }

    // statement_list = { statement }   (only the end of the tokens ends a list)
    void statement_list(TokenIterator& iter) {
        Frame& f = frame();
        switch (f.stage) {
            case start:
                if (stopped_)
                    return leave(nullptr);
                f.partial = tree_.new_statement_list();
                break;
            case statement_done:
                if (returned_ != nullptr)
                    static_cast<StatementList*>(f.partial)->list.push_back(
                        static_cast<Statement*>(returned_));
                break;
            default: break;
        }
        if (iter != end_ && !stopped_)
            return resume(statement_done, Rule::statement, iter);
        leave_with_span(static_cast<StatementList*>(f.partial), iter);
    }

    // statement = "(" statement ")" | label "=" expression | "var" label
    //           | "if" condition statement_list | "while" condition statement_list
    //           | "printint" expression
    void statement(TokenIterator& iter) {
        Frame& f = frame();
        switch (f.stage) {
            case start: return statement_start(iter);
            case inner: return close_parenthesis(iter);
            case operand: {
                if (returned_ == nullptr)
                    return leave(nullptr);
                const Token& first = *f.first;
                if (first.type == Token::Label) {
                    Statement* node = tree_.new_statement(Statement::Assignment);
                    node->data.Assignment = {static_cast<Variable*>(f.partial),
                                             static_cast<Expression*>(returned_)};
                    return leave_with_span(node, iter);
                }
                if (first.text == "printint") {
                    Statement* node = tree_.new_statement(Statement::PrintInt);
                    node->data.expression = static_cast<Expression*>(returned_);
                    return leave_with_span(node, iter);
                }
                // An error inside the body keeps the statements of the body completed before it.
                f.partial = returned_;
                return resume(second, Rule::statement_list, iter);
            }
            case second: {
                if (returned_ == nullptr)
                    return leave(nullptr);
                Statement* node =
                    tree_.new_statement(f.first->text == "if" ? Statement::If : Statement::While);
                node->data.If = {static_cast<BooleanExpression*>(f.partial),
                                 static_cast<StatementList*>(returned_)};
                return leave_with_span(node, iter);
            }
            default: break;
        }
    }

    void statement_start(TokenIterator& iter) {
        if (stopped_ || !has_token(iter))
            return leave(nullptr);
        Frame& f = frame();
        const Token& first = *iter;
        switch (first.type) {
            case Token::LeftParenthesis: ++iter; return resume(inner, Rule::statement, iter);
            case Token::Label:
                f.partial = tree_.new_variable(first.text, position(iter));
                ++iter;
                if (!expect(iter, Token::Assignment,
                            [&] { return "expected '=' after '" + first.text + "'"; }))
                    return leave(nullptr);
                return resume(operand, Rule::expression, iter);
            case Token::Keyword:
                if (first.text == "var") {
                    Statement* node = declaration(iter);
                    return node == nullptr ? leave(nullptr) : leave_with_span(node, iter);
                }
                ++iter;
                if (first.text == "printint")
                    return resume(operand, Rule::expression, iter);
                return resume(operand, Rule::condition, iter);  // "if" or "while"
            default: break;
        }
        leave(fail(iter, "expected a statement but found '" + token_display(first) + "'"));
    }

    // expression = "(" expression ")" | number | "+" expression expression
    //            | "-" expression expression | label | condition
    void expression(TokenIterator& iter) {
        Frame& f = frame();
        switch (f.stage) {
            case start: return expression_start(iter);
            case inner: return close_parenthesis(iter);
            case operand:
                if (returned_ == nullptr)
                    return leave(nullptr);
                if (!is_arithmetic(*f.first))
                    break;  // a condition used as an integer
                f.partial = returned_;
                return resume(second, Rule::expression, iter);
            case second: {
                if (returned_ == nullptr)
                    return leave(nullptr);
                Expression* node = tree_.new_expression(
                    f.first->text == "+" ? Expression::Addition : Expression::Subtraction);
                node->data.Addition = {static_cast<Expression*>(f.partial),
                                       static_cast<Expression*>(returned_)};
                return leave_with_span(node, iter);
            }
            default: return;
        }
        Expression* node = tree_.new_expression(Expression::Boolean);
        node->data.boolean_expression = static_cast<BooleanExpression*>(returned_);
        leave_with_span(node, iter);
    }

    void expression_start(TokenIterator& iter) {
        if (stopped_ || !has_token(iter))
            return leave(nullptr);
        const Token& first = *iter;
        if (first.type == Token::LeftParenthesis) {
            ++iter;
            return resume(inner, Rule::expression, iter);
        }
        if (first.type == Token::Number) {
            Expression* node = literal(iter);
            return node == nullptr ? leave(nullptr) : leave_with_span(node, iter);
        }
        if (is_arithmetic(first)) {
            ++iter;
            return resume(operand, Rule::expression, iter);
        }
        if (first.type == Token::Label) {
            Expression* node = tree_.new_expression(Expression::VariableValue);
            node->data.variable = tree_.new_variable(first.text, position(iter));
            ++iter;
            return leave_with_span(node, iter);
        }
        resume(operand, Rule::condition, iter);
    }

    // condition = "(" condition ")" | "==" expression expression | "<" expression expression
    //           | "and" condition condition | "or" condition condition | "not" condition
    //           | "true" | "false"
    void condition(TokenIterator& iter) {
        Frame& f = frame();
        switch (f.stage) {
            case start: return condition_start(iter);
            case inner: return close_parenthesis(iter);
            case operand:
                if (returned_ == nullptr)
                    return leave(nullptr);
                if (f.first->text == "not") {
                    BooleanExpression* node = tree_.new_boolean_expression(BooleanExpression::Not);
                    node->data.negatable_expression = static_cast<BooleanExpression*>(returned_);
                    return leave_with_span(node, iter);
                }
                f.partial = returned_;
                return resume(second, operand_rule(*f.first), iter);
            case second: return binary_condition(iter);
            default: return;
        }
    }

    void condition_start(TokenIterator& iter) {
        if (stopped_ || !has_token(iter))
            return leave(nullptr);
        const Token& first = *iter;
        if (first.type == Token::LeftParenthesis) {
            ++iter;
            return resume(inner, Rule::condition, iter);
        }
        if (first.type == Token::Operator && !is_arithmetic(first)) {
            ++iter;
            return resume(operand, operand_rule(first), iter);
        }
        if (first.type == Token::Boolean) {
            ++iter;
            return leave_with_span(
                tree_.new_boolean_expression(first.text == "true" ? BooleanExpression::True
                                                                  : BooleanExpression::False),
                iter);
        }
        leave(fail(iter, "expected a condition but found '" + token_display(first) + "'"));
    }

    static bool is_arithmetic(const Token& token) {
        return token.type == Token::Operator && (token.text == "+" || token.text == "-");
    }

    // "==" and "<" compare integers; "and", "or" and "not" combine conditions.
    static Rule operand_rule(const Token& op) {
        return op.text == "==" || op.text == "<" ? Rule::expression : Rule::condition;
    }

    void binary_condition(TokenIterator& iter) {
        if (returned_ == nullptr)
            return leave(nullptr);
        const Frame& f = frame();
        const std::string& op = f.first->text;
        if (op == "==" || op == "<") {
            BooleanExpression* node = tree_.new_boolean_expression(
                op == "==" ? BooleanExpression::Equals : BooleanExpression::LessThan);
            node->data.Equals = {static_cast<Expression*>(f.partial),
                                 static_cast<Expression*>(returned_)};
            return leave_with_span(node, iter);
        }
        BooleanExpression* node = tree_.new_boolean_expression(op == "and" ? BooleanExpression::And
                                                                           : BooleanExpression::Or);
        node->data.And = {static_cast<BooleanExpression*>(f.partial),
                          static_cast<BooleanExpression*>(returned_)};
        leave_with_span(node, iter);
    }

    // The construct inside parentheses came back: the ")" must follow, and the construct is
    // the result (no node for the parentheses).
    void close_parenthesis(TokenIterator& iter) {
        void* inside = returned_;
        if (inside == nullptr ||
            !expect(iter, Token::RightParenthesis, [] { return std::string("expected ')'"); }))
            return leave(nullptr);
        leave(inside);
    }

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

    // The standard decimal conversion; a token made by hand may hold more than digits, and
    // the tree holds literals from 0 to 2147483647 only.
    Expression* literal(TokenIterator& iter) {
        const std::string& text = iter->text;
        std::int32_t value = 0;
        const char* text_end = text.data() + text.size();
        const bool digits_first = !text.empty() && is_digit(static_cast<unsigned char>(text[0]));
        const auto [stop, status] = std::from_chars(text.data(), text_end, value, 10);
        if (digits_first && status == std::errc::result_out_of_range)
            return fail(iter, "number " + text + " is out of range (0 to 2147483647)");
        if (!digits_first || status != std::errc() || stop != text_end)
            return fail(iter, "number '" + text + "' is not a run of decimal digits");
        Expression* node = tree_.new_expression(Expression::Literal);
        node->data.literal = value;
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
    // `what` makes the start of the message, only when there is one to make.
    template <typename What>
    bool expect(TokenIterator& iter, Token::Type type, const What& what) {
        if (!has_token(iter))
            return false;
        if (iter->type != type &&
            !recover(iter, what() + " but found '" + token_display(*iter) + "'"))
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

    // Just past the token before iter (a token never spans lines); the construct's end.
    SourcePosition end_of_previous(TokenIterator iter) const {
        if (iter == begin_)
            return position(iter);
        SourcePosition end = position(iter - 1);
        end.column += static_cast<int>(token_display(*(iter - 1)).size());
        return end;
    }

    Mode mode_;
    SyntaxTree& tree_;
    TokenIterator begin_;
    TokenIterator end_;
    const std::vector<SourcePosition>* positions_;  // null when parsed without positions
    SourcePosition end_position_;
    bool stopped_ = false;
    std::vector<Frame> frames_;
    void* returned_ = nullptr;
};

// The trees made by the lenient interface, kept until released or until the process ends,
// each under the node that was handed out for it.
class TreeRegistry {
public:
    void keep(const void* node, std::unique_ptr<SyntaxTree> tree) {
        std::lock_guard lock(mutex_);
        trees_[node] = std::move(tree);
    }
    void release(const void* node) {
        std::unique_ptr<SyntaxTree> released;
        {
            std::lock_guard lock(mutex_);
            auto found = trees_.find(node);
            if (found == trees_.end())
                return;
            released = std::move(found->second);
            trees_.erase(found);
        }
    }

    std::size_t size() {
        std::lock_guard lock(mutex_);
        return trees_.size();
    }

private:
    std::mutex mutex_;
    std::unordered_map<const void*, std::unique_ptr<SyntaxTree>> trees_;
};

TreeRegistry& registry() {
    static TreeRegistry trees;
    return trees;
}

// A lenient parse of one rule from iter on, its tree kept under the node it returns. A rule
// that could not go on returns nothing to reach its nodes by, so they go at once.
void* parse_lenient(Parser::Rule rule, TokenIterator& iter, TokenIterator end) {
    auto tree = std::make_unique<SyntaxTree>();
    Parser parser(Parser::Mode::lenient, *tree, iter, end, nullptr, {});
    void* node = parser.run(rule, iter);
    if (rule == Parser::Rule::statement_list)
        tree->root = static_cast<StatementList*>(node);
    if (node != nullptr)
        registry().keep(node, std::move(tree));
    return node;
}

}  // namespace

ParseResult parse_checked(const std::vector<Token>& tokens,
                          const std::vector<SourcePosition>& positions, SourcePosition end) {
    ParseResult result{std::make_unique<SyntaxTree>(), std::nullopt};
    Parser parser(Parser::Mode::strict, *result.tree, tokens.begin(), tokens.end(), &positions,
                  end);
    TokenIterator iter = tokens.begin();
    result.tree->root = static_cast<StatementList*>(parser.run(Parser::Rule::statement_list, iter));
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
    TokenIterator iter = tokens.cbegin();
    // A list is made whenever the parse starts, so the root is never null.
    return static_cast<StatementList*>(
        parse_lenient(Parser::Rule::statement_list, iter, tokens.cend()));
}

void release_tree(StatementList* root) {
    registry().release(root);
}
void release_tree(Statement* node) {
    registry().release(node);
}
void release_tree(Expression* node) {
    registry().release(node);
}
void release_tree(BooleanExpression* node) {
    registry().release(node);
}

std::size_t kept_tree_count() {
    return registry().size();
}

StatementList* parse_statement_list(TokenIterator& iter, const TokenIterator& end) {
    return static_cast<StatementList*>(parse_lenient(Parser::Rule::statement_list, iter, end));
}
Statement* parse_statement(TokenIterator& iter, const TokenIterator& end) {
    return static_cast<Statement*>(parse_lenient(Parser::Rule::statement, iter, end));
}
Expression* parse_expression(TokenIterator& iter, const TokenIterator& end) {
    return static_cast<Expression*>(parse_lenient(Parser::Rule::expression, iter, end));
}
BooleanExpression* parse_boolean_expression(TokenIterator& iter, const TokenIterator& end) {
    return static_cast<BooleanExpression*>(parse_lenient(Parser::Rule::condition, iter, end));
}

}  // namespace vmlab
