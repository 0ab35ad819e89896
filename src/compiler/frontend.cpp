#include "compiler/frontend.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "compiler/hints.h"
#include "util/memory_advice.h"

namespace vmlab {

namespace {

constexpr std::array<std::string_view, 4> keywords = {"var", "if", "while", "printint"};
constexpr std::array<std::string_view, 3> word_operators = {"and", "or", "not"};
constexpr std::array<std::string_view, 2> booleans = {"true", "false"};

// The POSIX locale's classes, spelled out so that no locale and no byte above 127 can change
// them.
constexpr bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_letter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The shortest and the longest of the reserved words: most names (a single letter, or longer
// than any reserved word) are told from them by their length alone.
constexpr std::size_t shortest_reserved = 2;
constexpr std::size_t longest_reserved = 8;

template <std::size_t N>
constexpr bool lengths_within(const std::array<std::string_view, N>& list) {
    for (std::string_view entry : list) {
        if (entry.size() < shortest_reserved || entry.size() > longest_reserved)
            return false;
    }
    return true;
}
static_assert(lengths_within(keywords) && lengths_within(word_operators) &&
              lengths_within(booleans));

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& list) {
    for (std::string_view entry : list) {
        if (word == entry)
            return true;
    }
    return false;
}

Token::Type classify_word(std::string_view word) {
    if (word.size() < shortest_reserved || word.size() > longest_reserved)
        return Token::Label;
    if (is_one_of(word, keywords))
        return Token::Keyword;
    if (is_one_of(word, word_operators))
        return Token::Operator;
    if (is_one_of(word, booleans))
        return Token::Boolean;
    return Token::Label;
}

// The kinds whose Token holds its text; the others are known by their kind alone.
bool has_text(Token::Type type) {
    return type != Token::LeftParenthesis && type != Token::RightParenthesis &&
           type != Token::Assignment;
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

namespace {

// What a byte begins, so that a token is told by one look-up rather than a chain of tests.
enum class Begins : std::uint8_t {
    nothing,  // a byte that belongs to no token
    space,
    left_parenthesis,
    right_parenthesis,
    operator_sign,  // < - +
    equals,         // = or ==
    digit,
    letter,
};

constexpr std::array<Begins, 256> begins = [] {
    std::array<Begins, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_space(byte))
            table[byte] = Begins::space;
        else if (is_digit(byte))
            table[byte] = Begins::digit;
        else if (is_letter(byte))
            table[byte] = Begins::letter;
    }
    table['('] = Begins::left_parenthesis;
    table[')'] = Begins::right_parenthesis;
    table['<'] = table['-'] = table['+'] = Begins::operator_sign;
    table['='] = Begins::equals;
    return table;
}();

// Appends the tokens of `text` from `from` on to `out`, `most` of them at most, and returns
// where it stopped: the end of the text, the start of what follows the last token appended,
// or (with `illegal` set) a character that begins no token.
std::uint32_t scan_tokens(std::string_view text, std::uint32_t from, std::size_t most,
                          std::vector<SourceToken>& out, bool& illegal) {
    const auto size = static_cast<std::uint32_t>(text.size());
    const char* chars = text.data();
    // The tokens are gathered in a small block and appended a block at a time: an append of
    // its own per token costs more than finding the token.
    constexpr std::size_t block_size = 256;
    std::array<SourceToken, block_size> block{};
    std::size_t in_block = 0;
    std::size_t left = std::min(most, text.size());
    std::uint32_t iter = from;
    auto emit = [&](Token::Type type, std::uint32_t length) {
        block[in_block++] = SourceToken(type, iter, length);
        iter += length;
        --left;
        if (in_block == block_size) {
            out.insert(out.end(), block.begin(), block.end());
            in_block = 0;
        }
    };
    auto finish = [&] {
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(in_block));
        return iter;
    };

    const auto is_a = [&](std::uint32_t at, Begins kind) {
        return at < size && begins[static_cast<unsigned char>(chars[at])] == kind;
    };
    const auto run_from = [&](std::uint32_t at, Begins kind) {
        std::uint32_t run_end = at + 1;
        while (is_a(run_end, kind))
            ++run_end;
        return run_end - at;
    };
    while (iter < size && left > 0) {
        switch (begins[static_cast<unsigned char>(chars[iter])]) {
            case Begins::space: ++iter; break;
            case Begins::left_parenthesis: emit(Token::LeftParenthesis, 1); break;
            case Begins::right_parenthesis: emit(Token::RightParenthesis, 1); break;
            case Begins::operator_sign: emit(Token::Operator, 1); break;
            case Begins::equals:
                if (iter + 1 < size && chars[iter + 1] == '=')
                    emit(Token::Operator, 2);
                else
                    emit(Token::Assignment, 1);
                break;
            case Begins::digit: emit(Token::Number, run_from(iter, Begins::digit)); break;
            case Begins::letter: {
                const std::uint32_t length = run_from(iter, Begins::letter);
                emit(classify_word(text.substr(iter, length)), length);
                break;
            }
            case Begins::nothing: illegal = true; return finish();
        }
    }
    return finish();
}

}  // namespace

SourceTokens tokenize_source(std::string_view text) {
    SourceTokens result;
    auto positions = std::make_shared<PositionMap>(PositionMap::of_text(text));
    result.end = static_cast<std::uint32_t>(std::min(text.size(), max_source_size));
    if (text.size() > max_source_size) {
        result.error = Diagnostic{
            "program too large: more than " + std::to_string(max_source_size) + " bytes", {}};
        result.positions = std::move(positions);
        return result;
    }
    // Tokens are a byte or more each: room for one a byte is never outgrown, and the pages of
    // it that no token reaches are never taken.
    result.tokens.reserve(text.size());
    expect_dense_use(result.tokens.data(), result.tokens.capacity() * sizeof(SourceToken));
    bool illegal = false;
    const std::uint32_t stop = scan_tokens(text, 0, text.size(), result.tokens, illegal);
    if (illegal) {
        result.error = Diagnostic{illegal_character(text, stop), positions->at(stop)};
        add_character_hints(*result.error, text, stop);
        std::vector<SourceToken>().swap(result.tokens);
    }
    result.positions = std::move(positions);
    return result;
}

// ---- The tokens a parse reads ---------------------------------------------------------------

// The tokens of a text by their index in it: all of them at once, or a window that the
// tokenizer fills as the parser reaches its end (StatementParser), so that the tokens of a
// long text are never held together and those in use stay in the cache.
class TokenWindow {
public:
    explicit TokenWindow(const std::vector<SourceToken>& all)
        : data_(all.data()), count_(all.size()) {}
    explicit TokenWindow(std::string_view text) : text_(text), filling_(true) {}

    // Whether the text has a token i, reading on when the window ends before it.
    bool has(std::size_t i) { return i < base_ + count_ || (filling_ && read_to(i)); }
    // Token i, once has(i) said it is there.
    const SourceToken& operator[](std::size_t i) const { return data_[i - base_]; }

    // No token before i will be asked for again.
    void forget_before(std::size_t i) {
        constexpr std::size_t worth_moving = 1 << 16;
        if (!filling_ && own_.empty())
            return;  // the text's tokens, held by their owner
        if (i <= base_ || i - base_ < worth_moving)
            return;
        own_.erase(own_.begin(), own_.begin() + static_cast<std::ptrdiff_t>(i - base_));
        base_ = i;
        data_ = own_.data();
        count_ = own_.size();
    }

    // Whether the tokenizer stopped at a character that begins no token.
    bool met_illegal() const { return illegal_; }

    // Just past the text's last token: a body runs to there. A window still filling finds it
    // from the text's end, past its white space (a text with an illegal character is refused
    // before this matters).
    std::uint32_t last_token_end() const {
        if (!filling_ && own_.empty())
            return count_ == 0 ? 0 : data_[count_ - 1].end();
        std::size_t end = text_.size();
        while (end > 0 && is_space(static_cast<unsigned char>(text_[end - 1])))
            --end;
        return static_cast<std::uint32_t>(end);
    }

private:
    bool read_to(std::size_t i) {
        constexpr std::size_t block = 4096;
        while (filling_ && i >= base_ + own_.size()) {
            next_ = scan_tokens(text_, next_, block, own_, illegal_);
            filling_ = !illegal_ && next_ < text_.size();
        }
        data_ = own_.data();
        count_ = own_.size();
        return i < base_ + count_;
    }

    std::string_view text_;
    std::vector<SourceToken> own_;  // the window, when the tokens are read as they are needed
    const SourceToken* data_ = nullptr;
    std::size_t base_ = 0;  // the index of data_[0]
    std::size_t count_ = 0;
    std::uint32_t next_ = 0;  // where the tokenizer goes on
    bool filling_ = false;
    bool illegal_ = false;
};

TokenizeResult spell_out(std::string_view text, const SourceTokens& tokens) {
    TokenizeResult result;
    result.error = tokens.error;
    result.end = tokens.positions != nullptr ? tokens.positions->at(tokens.end) : SourcePosition{};
    result.tokens.reserve(tokens.tokens.size());
    result.positions.reserve(tokens.tokens.size());
    std::size_t hint = 0;
    for (const SourceToken& token : tokens.tokens) {
        if (has_text(token.type()))
            result.tokens.emplace_back(token.type(),
                                       std::string(text.substr(token.offset, token.length())));
        else
            result.tokens.emplace_back(token.type());
        result.positions.push_back(tokens.positions->at(token.offset, hint));
    }
    return result;
}

TokenizeResult tokenize_checked(std::string_view text) {
    return spell_out(text, tokenize_source(text));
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

// One parse. In strict mode the first problem ends it; in lenient mode a wrong token where a
// ')', '=' or variable name belongs is reported as "error" and taken in its place, and only
// problems with no token to take end it.
//
// The tokens are read in their compact form, each the place of its text; the tree records
// each node's span as offsets into that text, which its position map turns into lines and
// columns when they are asked for.
//
// The rules call each other through an explicit stack of frames rather than the native one, so
// that nesting is bounded by memory alone: a body runs to the end of the program, and 10^5
// `if`s in a row nest 10^5 deep. A frame's stage says where its rule resumes once the rule it
// called has left its node (or nullptr, when it could not go on) in `returned_`.
class Parser {
public:
    enum class Mode { strict, lenient };
    enum class Rule : std::uint8_t { statement_list, statement, expression, condition };

    Parser(Mode mode, SyntaxTree& tree, std::string_view text, TokenWindow& tokens,
           const PositionMap* positions, std::uint32_t end_offset)
        : mode_(mode),
          tree_(tree),
          text_(text),
          tokens_(tokens),
          positions_(positions),
          end_offset_(end_offset) {}

    std::optional<Diagnostic> error;
    std::size_t error_at = 0;  // the index of the token the error is at (or of the end)
    // The first statement indented less than the body it is in (a habit of languages whose
    // bodies end where their indentation does): a body here runs to the end of the program.
    std::optional<Diagnostic> dedent;

    // A parse of one statement at a time (StatementParser) returns an if or while at the top
    // with its body empty and opens_body() set: the statements of the body are the ones that
    // follow, to the end of the tokens, as the top level's are.
    void flatten_bodies() { flatten_ = true; }
    bool opens_body() const { return opened_body_; }
    // At the end of the tokens (iter): a body opened inside parentheses ends there, and the
    // ')' it needs is missing. True, with the error set, when one is.
    bool end_unclosed(std::size_t iter) {
        if (!unclosed_ || stopped_)
            return false;
        end_of_input(iter);
        return true;
    }

    // Parses one construct of `rule` from iter on; nullptr when it could not go on.
    void* run(Rule rule, std::size_t& iter) {
        opened_body_ = false;
        root_list_ = nullptr;
        call(rule, iter);
        while (!frames_.empty()) {
            switch (frames_.back().rule) {
                case Rule::statement_list: statement_list(iter); break;
                case Rule::statement: statement(iter); break;
                case Rule::expression: expression(iter); break;
                case Rule::condition: condition(iter); break;
            }
        }
        return root_list_ != nullptr ? root_list_ : returned_;
    }

private:
    // 16 bytes: a deep program holds one a level.
    struct Frame {
        Rule rule;
        std::uint8_t stage;
        std::uint32_t first;  // the construct's first token (a text has fewer than 2^29)
        void* partial;        // the list being filled, or what an earlier stage built; at the
                              // stage `inner`, how many '(' are open before the construct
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

    Token::Type type(std::size_t i) const { return tokens_[i].type(); }
    // The token's text as token_display writes it ("(" for a parenthesis).
    std::string_view text(std::size_t i) const {
        return text_.substr(tokens_[i].offset, tokens_[i].length());
    }
    std::string shown(std::size_t i) const { return std::string(text(i)); }
    // Whether token i reads `word` (a literal, whose length the comparison is then made for).
    template <std::size_t N>
    bool is(std::size_t i, const char (&word)[N]) const {
        const SourceToken& token = tokens_[i];
        return token.length() == N - 1 &&
               std::memcmp(text_.data() + token.offset, word, N - 1) == 0;
    }

    void call(Rule rule, std::size_t iter) {
        frames_.push_back({rule, start, static_cast<std::uint32_t>(iter), nullptr});
    }
    // Goes on with `rule` at iter, to come back to `stage`. A name or a number where an
    // expression belongs (most operands) is taken at once, without a frame of its own.
    void resume(int stage, Rule rule, std::size_t& iter) {
        frames_.back().stage = static_cast<std::uint8_t>(stage);
        if (rule == Rule::expression && !stopped_ && tokens_.has(iter) &&
            (type(iter) == Token::Number || type(iter) == Token::Label)) {
            returned_ = operand_leaf(iter);
            return;
        }
        call(rule, iter);
    }

    // number | label, as an expression; nullptr for a number out of range.
    Expression* operand_leaf(std::size_t& iter) {
        const std::size_t first = iter;
        Expression* node = nullptr;
        if (type(first) == Token::Number) {
            node = literal(iter);
            if (node == nullptr)
                return nullptr;
        } else {
            node = tree_.new_expression(Expression::VariableValue);
            node->data.variable = tree_.new_variable(text(first), offset(first));
            ++iter;
        }
        if (tree_.keeps_span<Expression>())
            tree_.set_span(node, {offset(first), end_of_previous(iter)});
        return node;
    }
    void leave(void* node) {
        returned_ = node;
        frames_.pop_back();
    }
    template <typename Node>
    void leave_with_span(Node* node, std::size_t iter) {
        if (tree_.keeps_span<Node>())
            tree_.set_span(node, {offset(frames_.back().first), end_of_previous(iter)});
        leave(node);
    }
    Frame& frame() { return frames_.back(); }

    // statement_list = { statement }   (only the end of the tokens ends a list)
    void statement_list(std::size_t& iter) {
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
        if (!stopped_ && tokens_.has(iter))
            return resume(statement_done, Rule::statement, iter);
        leave_with_span(static_cast<StatementList*>(f.partial), iter);
    }

    // statement = "(" statement ")" | label "=" expression | "var" label
    //           | "if" condition statement_list | "while" condition statement_list
    //           | "printint" expression
    void statement(std::size_t& iter) {
        Frame& f = frame();
        switch (f.stage) {
            case start: return statement_start(iter);
            case inner: return close_parenthesis(iter);
            case operand: {
                if (returned_ == nullptr)
                    return leave(nullptr);
                if (type(f.first) == Token::Label) {
                    Statement* node = tree_.new_statement(Statement::Assignment);
                    node->data.Assignment = {static_cast<Variable*>(f.partial),
                                             static_cast<Expression*>(returned_)};
                    return leave_with_span(node, iter);
                }
                if (is(f.first, "printint")) {
                    Statement* node = tree_.new_statement(Statement::PrintInt);
                    node->data.expression = static_cast<Expression*>(returned_);
                    return leave_with_span(node, iter);
                }
                // An error inside the body keeps the statements of the body completed before it.
                f.partial = returned_;
                if (open_body(iter))
                    return;
                return resume(second, Rule::statement_list, iter);
            }
            case second: {
                if (returned_ == nullptr)
                    return leave(nullptr);
                Statement* node =
                    tree_.new_statement(is(f.first, "if") ? Statement::If : Statement::While);
                node->data.If = {static_cast<BooleanExpression*>(f.partial),
                                 static_cast<StatementList*>(returned_)};
                return leave_with_span(node, iter);
            }
            default: break;
        }
    }

    // The body of an if or while runs to the end of the tokens, so one straight under the list
    // at the bottom of the stack ends with that list: its node is made now, with an empty body
    // that the list's frame goes on filling in place of its own, and its frame goes. A chain of
    // them (`if true if true ...`) so takes no frame a level. (Under a parenthesis the body
    // ends with a ')' it cannot hold: the error is met the usual way, frames and all.)
    bool open_body(std::size_t iter) {
        const Frame& f = frame();
        // Under the parentheses of a statement the body still runs to the end, where the ')'
        // is missing, or meets a ')' where a statement belongs: the error is known but for its
        // place, so the statement comes out flattened all the same, the parentheses noted.
        const bool under_parentheses = flatten_ && frames_.size() == 2 &&
                                       frames_.front().rule == Rule::statement &&
                                       frames_.front().stage == inner;
        const bool top_statement = flatten_ && (frames_.size() == 1 || under_parentheses);
        const bool under_bottom_list =
            frames_.size() == 2 && frames_.front().rule == Rule::statement_list;
        if (!top_statement && !under_bottom_list)
            return false;
        body_owner_ = f.first;
        body_indent_ = awaiting_first_statement;
        Statement* node = tree_.new_statement(is(f.first, "if") ? Statement::If : Statement::While);
        StatementList* body = tree_.new_statement_list();
        node->data.If = {static_cast<BooleanExpression*>(f.partial), body};
        const std::uint32_t end = tokens_.last_token_end();
        if (tree_.keeps_span<Statement>())
            tree_.set_span(node, {offset(f.first), end});
        if (top_statement) {
            tree_.set_span(body, {offset(iter), end});
            opened_body_ = true;
            if (under_parentheses) {
                unclosed_ = true;
                frames_.pop_back();
            }
            leave(node);
            return true;
        }
        frames_.pop_back();
        Frame& list = frame();
        auto* outer = static_cast<StatementList*>(list.partial);
        outer->list.push_back(node);
        tree_.set_span(outer, {offset(list.first), end});
        if (root_list_ == nullptr)
            root_list_ = outer;
        list.partial = body;
        list.first = static_cast<std::uint32_t>(iter);
        list.stage = next;
        return true;
    }

    // Where a statement of the program's outermost run (the top level and the bodies opened in
    // it) starts: checked against the indentation of the body it is in.
    void check_indentation(std::size_t iter) {
        if (body_indent_ == no_indentation || dedent || positions_ == nullptr)
            return;
        const std::optional<std::uint32_t> column = own_line_column(offset(iter));
        if (body_indent_ == awaiting_first_statement) {
            // A body that starts on a line of its own sets the indentation of its lines.
            body_indent_ = column.value_or(no_indentation);
            return;
        }
        if (!column || *column >= body_indent_)
            return;
        const std::string owner = shown(body_owner_);
        dedent = Diagnostic{"indented less than the body of the '" + owner +
                                "' above, this line is still inside it: a body runs to the "
                                "end of the program",
                            position(iter)};
        dedent->notes.push_back({"the body of this '" + owner + "'", position(body_owner_)});
    }

    // The column of the byte at `at` when only blanks stand before it on its line.
    std::optional<std::uint32_t> own_line_column(std::uint32_t at) const {
        std::uint32_t start = at;
        while (start > 0 && (text_[start - 1] == ' ' || text_[start - 1] == '\t'))
            --start;
        if (start > 0 && text_[start - 1] != '\n')
            return std::nullopt;
        return at - start + 1;
    }

    bool at_outermost_run() const {
        return (flatten_ && frames_.size() == 1) ||
               (frames_.size() == 2 && frames_.front().rule == Rule::statement_list);
    }

    void statement_start(std::size_t& iter) {
        if (stopped_ || !has_token(iter))
            return leave(nullptr);
        if (at_outermost_run())
            check_indentation(iter);
        Frame& f = frame();
        const std::size_t first = iter;
        switch (type(first)) {
            case Token::LeftParenthesis: return open_parentheses(iter, Rule::statement);
            case Token::Label:
                f.partial = tree_.new_variable(text(first), offset(first));
                ++iter;
                if (!expect(iter, Token::Assignment,
                            [&] { return "expected '=' after '" + shown(first) + "'"; }))
                    return leave(nullptr);
                return resume(operand, Rule::expression, iter);
            case Token::Keyword:
                if (is(first, "var")) {
                    Statement* node = declaration(iter);
                    return node == nullptr ? leave(nullptr) : leave_with_span(node, iter);
                }
                ++iter;
                if (is(first, "printint"))
                    return resume(operand, Rule::expression, iter);
                return resume(operand, Rule::condition, iter);  // "if" or "while"
            default: break;
        }
        leave(fail(iter, "expected a statement but found '" + shown(first) + "'"));
    }

    // expression = "(" expression ")" | number | "+" expression expression
    //            | "-" expression expression | label | condition
    void expression(std::size_t& iter) {
        Frame& f = frame();
        switch (f.stage) {
            case start: return expression_start(iter);
            case inner: return close_parenthesis(iter);
            case operand:
                if (returned_ == nullptr)
                    return leave(nullptr);
                if (!is_arithmetic(f.first))
                    break;  // a condition used as an integer
                f.partial = returned_;
                return resume(second, Rule::expression, iter);
            case second: {
                if (returned_ == nullptr)
                    return leave(nullptr);
                Expression* node = tree_.new_expression(is(f.first, "+") ? Expression::Addition
                                                                         : Expression::Subtraction);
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

    void expression_start(std::size_t& iter) {
        if (stopped_ || !has_token(iter))
            return leave(nullptr);
        const std::size_t first = iter;
        if (type(first) == Token::LeftParenthesis)
            return open_parentheses(iter, Rule::expression);
        if (type(first) == Token::Number || type(first) == Token::Label)
            return leave(operand_leaf(iter));
        if (is_arithmetic(first)) {
            ++iter;
            return resume(operand, Rule::expression, iter);
        }
        resume(operand, Rule::condition, iter);
    }

    // condition = "(" condition ")" | "==" expression expression | "<" expression expression
    //           | "and" condition condition | "or" condition condition | "not" condition
    //           | "true" | "false"
    void condition(std::size_t& iter) {
        Frame& f = frame();
        switch (f.stage) {
            case start: return condition_start(iter);
            case inner: return close_parenthesis(iter);
            case operand:
                if (returned_ == nullptr)
                    return leave(nullptr);
                if (is(f.first, "not")) {
                    BooleanExpression* node = tree_.new_boolean_expression(BooleanExpression::Not);
                    node->data.negatable_expression = static_cast<BooleanExpression*>(returned_);
                    return leave_with_span(node, iter);
                }
                f.partial = returned_;
                return resume(second, operand_rule(f.first), iter);
            case second: return binary_condition(iter);
            default: return;
        }
    }

    void condition_start(std::size_t& iter) {
        if (stopped_ || !has_token(iter))
            return leave(nullptr);
        const std::size_t first = iter;
        if (type(first) == Token::LeftParenthesis)
            return open_parentheses(iter, Rule::condition);
        if (type(first) == Token::Operator && !is_arithmetic(first)) {
            ++iter;
            return resume(operand, operand_rule(first), iter);
        }
        if (type(first) == Token::Boolean) {
            ++iter;
            return leave_with_span(
                tree_.new_boolean_expression(is(first, "true") ? BooleanExpression::True
                                                               : BooleanExpression::False),
                iter);
        }
        if (const std::optional<std::size_t> op = operator_waiting(iter);
            op && cannot_start_operand(first)) {
            fail(iter, "'" + shown(*op) + "' lacks " + operand_name(*op) + ": '" + shown(first) +
                           "' cannot be one");
            error->position = position(*op);
            return leave(nullptr);
        }
        leave(fail(iter, "expected a condition but found '" + shown(first) + "'"));
    }

    // A keyword, '=' or ')' begins no integer and no condition.
    bool cannot_start_operand(std::size_t i) const {
        return type(i) == Token::Keyword || type(i) == Token::Assignment ||
               type(i) == Token::RightParenthesis;
    }

    // The operator whose operand is wanted at iter (frames that begin at iter itself, a
    // condition taken as an integer, stand between), if it is an operator that wants one.
    std::optional<std::size_t> operator_waiting(std::size_t iter) const {
        for (std::size_t i = frames_.size(); i-- > 0;) {
            const Frame& f = frames_[i];
            if (f.first == iter)
                continue;
            const bool arithmetic = f.rule == Rule::expression && is_arithmetic(f.first);
            const bool logical = f.rule == Rule::condition && type(f.first) == Token::Operator &&
                                 !is_arithmetic(f.first);
            if ((arithmetic || logical) && (f.stage == operand || f.stage == second))
                return f.first;
            return std::nullopt;
        }
        return std::nullopt;
    }

    // "its first operand", "its second operand", or for `not`, "its operand".
    std::string operand_name(std::size_t op) const {
        for (std::size_t i = frames_.size(); i-- > 0;) {
            if (frames_[i].first != op)
                continue;
            if (is(op, "not"))
                return "its operand";
            return frames_[i].stage == operand ? "its first operand" : "its second operand";
        }
        return "an operand";
    }

    bool is_arithmetic(std::size_t i) const {
        return type(i) == Token::Operator && (is(i, "+") || is(i, "-"));
    }

    // "==" and "<" compare integers; "and", "or" and "not" combine conditions.
    Rule operand_rule(std::size_t op) const {
        return is(op, "==") || is(op, "<") ? Rule::expression : Rule::condition;
    }

    void binary_condition(std::size_t iter) {
        if (returned_ == nullptr)
            return leave(nullptr);
        const Frame& f = frame();
        if (is(f.first, "==") || is(f.first, "<")) {
            BooleanExpression* node = tree_.new_boolean_expression(
                is(f.first, "==") ? BooleanExpression::Equals : BooleanExpression::LessThan);
            node->data.Equals = {static_cast<Expression*>(f.partial),
                                 static_cast<Expression*>(returned_)};
            return leave_with_span(node, iter);
        }
        BooleanExpression* node = tree_.new_boolean_expression(
            is(f.first, "and") ? BooleanExpression::And : BooleanExpression::Or);
        node->data.And = {static_cast<BooleanExpression*>(f.partial),
                          static_cast<BooleanExpression*>(returned_)};
        leave_with_span(node, iter);
    }

    // A run of '(' opens one construct of the same rule inside them all (a '(' at the start of
    // a rule always opens that rule again), so the run takes one frame that counts them, and
    // as many ')' must follow: 10^7 '(' in a row hold no more than one.
    void open_parentheses(std::size_t& iter, Rule rule) {
        std::uintptr_t open = 0;
        while (tokens_.has(iter) && type(iter) == Token::LeftParenthesis) {
            ++open;
            ++iter;
        }
        frame().partial = reinterpret_cast<void*>(open);
        resume(inner, rule, iter);
    }

    // The construct inside parentheses came back: a ")" for each "(" must follow, and the
    // construct is the result (no node for the parentheses).
    void close_parenthesis(std::size_t& iter) {
        void* inside = returned_;
        if (inside == nullptr)
            return leave(nullptr);
        for (auto open = reinterpret_cast<std::uintptr_t>(frame().partial); open > 0; --open) {
            if (!expect(iter, Token::RightParenthesis, [] { return std::string("expected ')'"); }))
                return leave(nullptr);
        }
        leave(inside);
    }

    Statement* declaration(std::size_t& iter) {
        ++iter;  // "var"
        if (!has_token(iter))
            return nullptr;
        if (type(iter) != Token::Label) {
            if (!recover(iter,
                         "expected a variable name after 'var' but found '" + shown(iter) + "'"))
                return nullptr;
        }
        Statement* node = tree_.new_statement(Statement::Declaration);
        // A token taken in a name's place names the variable with the text of its Token ("" for
        // a parenthesis or '=').
        node->data.variable =
            tree_.new_variable(has_text(type(iter)) ? text(iter) : "", offset(iter));
        ++iter;
        return node;
    }

    // The standard decimal conversion; a token made by hand may hold more than digits, and
    // the tree holds literals from 0 to 2147483647 only.
    Expression* literal(std::size_t& iter) {
        const std::string_view digits = text(iter);
        std::int32_t value = 0;
        const char* text_end = digits.data() + digits.size();
        const bool digits_first =
            !digits.empty() && is_digit(static_cast<unsigned char>(digits[0]));
        const auto [stop, status] = std::from_chars(digits.data(), text_end, value, 10);
        if (digits_first && status == std::errc::result_out_of_range)
            return fail(iter, "number " + shown(iter) + " is out of range (0 to 2147483647)");
        if (!digits_first || status != std::errc() || stop != text_end)
            return fail(iter, "number '" + shown(iter) + "' is not a run of decimal digits");
        Expression* node = tree_.new_expression(Expression::Literal);
        node->data.literal = value;
        ++iter;
        return node;
    }

    // True when a token stands at iter; otherwise the input ended where more was needed.
    // (The messages are made out of line: the paths that find what they expect stay short.)
    bool has_token(std::size_t iter) {
        if (tokens_.has(iter)) [[likely]]
            return true;
        end_of_input(iter);
        return false;
    }
    void end_of_input(std::size_t iter) {
        std::string message = "unexpected end of input";
        if (iter != 0)
            message += " after '" + shown(iter - 1) + "'";
        const bool first = !stopped_;
        fail(iter, message);
        if (const std::optional<std::size_t> op = operator_waiting(iter); op && first)
            error->notes.push_back(
                {"'" + shown(*op) + "' lacks " + operand_name(*op), position(*op)});
    }

    // A token of kind `type` must stand at iter; consumes it (or, leniently, whatever stands).
    // `what` makes the start of the message, only when there is one to make.
    template <typename What>
    bool expect(std::size_t& iter, Token::Type kind, const What& what) {
        if (!has_token(iter))
            return false;
        if (type(iter) != kind) [[unlikely]] {
            if (!recover(iter, what() + " but found '" + shown(iter) + "'"))
                return false;
        }
        ++iter;
        return true;
    }

    // A wrong token where a particular one belongs: strict mode stops, lenient mode reports
    // and lets the caller take the token in its place.
    bool recover(std::size_t iter, const std::string& message) {
        if (mode_ == Mode::strict) {
            fail(iter, message);
            return false;
        }
        std::cout << "error" << std::endl;
        return true;
    }

    std::nullptr_t fail(std::size_t iter, const std::string& message) {
        if (!stopped_) {
            stopped_ = true;
            error = Diagnostic{message, position(iter)};
            error_at = iter;
            if (mode_ == Mode::lenient)
                std::cout << "error" << std::endl;
        }
        return nullptr;
    }

    std::uint32_t offset(std::size_t iter) {
        return tokens_.has(iter) ? tokens_[iter].offset : end_offset_;
    }
    SourcePosition position(std::size_t iter) {
        return positions_ == nullptr ? SourcePosition{} : positions_->at(offset(iter));
    }
    // Just past the token before iter (a token never spans lines); the construct's end.
    std::uint32_t end_of_previous(std::size_t iter) {
        return iter == 0 ? offset(iter) : tokens_[iter - 1].end();
    }

    Mode mode_;
    SyntaxTree& tree_;
    std::string_view text_;
    TokenWindow& tokens_;
    const PositionMap* positions_;  // null when parsed without positions
    std::uint32_t end_offset_;
    bool stopped_ = false;
    std::vector<Frame> frames_;
    void* returned_ = nullptr;
    bool flatten_ = false;
    bool opened_body_ = false;
    bool unclosed_ = false;  // a body was opened inside parentheses
    // The indentation of the innermost body open (bodies close only at the end): the column of
    // its first statement, when that starts a line.
    static constexpr std::uint32_t no_indentation = 0;
    static constexpr std::uint32_t awaiting_first_statement = UINT32_MAX;
    std::uint32_t body_indent_ = no_indentation;
    std::size_t body_owner_ = 0;
    void* root_list_ = nullptr;  // the list at the bottom, once it goes on filling a body
};

namespace {

// Tokens made by hand in the compact form: their texts one after another, a blank between two,
// each token's offset anchored at its position when there are positions to anchor.
struct SpeltTokens {
    std::string text;
    SourceTokens tokens;
};

SpeltTokens compact(TokenIterator begin, TokenIterator end,
                    const std::vector<SourcePosition>* positions, SourcePosition end_position) {
    SpeltTokens spelt;
    std::shared_ptr<PositionMap> map;
    if (positions != nullptr && positions->size() == static_cast<std::size_t>(end - begin) &&
        !positions->empty())
        map = std::make_shared<PositionMap>();
    spelt.tokens.tokens.reserve(static_cast<std::size_t>(end - begin));
    for (TokenIterator token = begin; token != end; ++token) {
        const std::string shown = token_display(*token);
        const auto offset = static_cast<std::uint32_t>(spelt.text.size());
        if (map != nullptr)
            map->add(offset, (*positions)[static_cast<std::size_t>(token - begin)]);
        spelt.tokens.tokens.emplace_back(token->type, offset,
                                         static_cast<std::uint32_t>(shown.size()));
        spelt.text += shown;
        spelt.text += ' ';
    }
    spelt.tokens.end = static_cast<std::uint32_t>(spelt.text.size());
    if (map != nullptr)
        map->add(spelt.tokens.end, end_position);
    spelt.tokens.positions = std::move(map);
    return spelt;
}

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
    const SpeltTokens spelt = compact(iter, end, nullptr, {});
    auto tree = std::make_unique<SyntaxTree>();
    TokenWindow window(spelt.tokens.tokens);
    Parser parser(Parser::Mode::lenient, *tree, spelt.text, window, nullptr, spelt.tokens.end);
    std::size_t consumed = 0;
    void* node = parser.run(rule, consumed);
    iter += static_cast<std::ptrdiff_t>(consumed);
    if (rule == Parser::Rule::statement_list)
        tree->root = static_cast<StatementList*>(node);
    if (node != nullptr)
        registry().keep(node, std::move(tree));
    return node;
}

}  // namespace

ParseResult parse_tokens(std::string_view text, const SourceTokens& tokens) {
    ParseResult result{std::make_unique<SyntaxTree>(), std::nullopt};
    result.tree->set_positions(tokens.positions);
    TokenWindow window(tokens.tokens);
    Parser parser(Parser::Mode::strict, *result.tree, text, window, tokens.positions.get(),
                  tokens.end);
    std::size_t iter = 0;
    result.tree->root = static_cast<StatementList*>(parser.run(Parser::Rule::statement_list, iter));
    if (result.tree->root == nullptr)
        result.tree->root = result.tree->new_statement_list();
    result.error = std::move(parser.error);
    if (result.error && tokens.positions != nullptr)
        add_syntax_hints(*result.error, text, tokens, parser.error_at);
    if (parser.dedent)
        result.warnings.push_back(std::move(*parser.dedent));
    return result;
}

StatementParser::StatementParser(std::string_view text, bool all_spans)
    : text_(text),
      positions_(std::make_shared<PositionMap>(PositionMap::of_text(text))),
      tokens_(std::make_unique<TokenWindow>(text)),
      tree_(std::make_unique<SyntaxTree>()) {
    tree_->set_positions(positions_);
    if (!all_spans)
        tree_->keep_spans_of_statements_and_names_only();
    parser_ = std::make_unique<Parser>(Parser::Mode::strict, *tree_, text, *tokens_,
                                       positions_.get(), static_cast<std::uint32_t>(text.size()));
    parser_->flatten_bodies();
}

bool StatementParser::opens_body() const {
    return parser_->opens_body();
}

const std::optional<Diagnostic>& StatementParser::dedent() const {
    return parser_->dedent;
}

SourceSpan StatementParser::program_span() const {
    std::size_t first = 0;
    while (first < text_.size() && is_space(static_cast<unsigned char>(text_[first])))
        ++first;
    std::size_t end = text_.size();
    while (end > first && is_space(static_cast<unsigned char>(text_[end - 1])))
        --end;
    if (first == text_.size())
        return {positions_->at(text_.size()), positions_->at(text_.size())};
    return {positions_->at(first), positions_->at(end)};
}

StatementParser::~StatementParser() = default;

// A top-level list is its statements one after another up to the end of the tokens, so parsing
// them one by one meets the same statements and the same first error.
const Statement* StatementParser::next() {
    if (error_)
        return nullptr;
    if (!tokens_->has(iter_)) {
        if (parser_->end_unclosed(iter_))
            take_error();
        return nullptr;
    }
    tree_->recycle();
    if (iter_ > 0)
        tokens_->forget_before(iter_ - 1);  // a message may name the token before
    first_ = iter_;
    const auto* statement =
        static_cast<const Statement*>(parser_->run(Parser::Rule::statement, iter_));
    // A statement may come back although the parse stopped inside it (a body holds what was
    // parsed before its error): the error is the parser's, not the statement.
    if (parser_->error) {
        take_error();
        return nullptr;
    }
    return statement;
}

void StatementParser::take_error() {
    error_ = std::move(parser_->error);
    // The notes look at the tokens on both sides of the error, which the window may have let
    // go: they read them afresh (an error is met once).
    const SourceTokens all = tokenize_source(text_);
    if (!all.error)  // else the tokenizer's error is the one reported
        add_syntax_hints(*error_, text_, all, parser_->error_at);
}

bool StatementParser::holds_equals() const {
    for (std::size_t i = first_; i < iter_; ++i) {
        const SourceToken& token = (*tokens_)[i];
        if (token.type() == Token::Operator && token.length() == 2)  // the one of two characters
            return true;
    }
    return false;
}

bool StatementParser::met_illegal_character() const {
    return tokens_->met_illegal();
}

ParseResult parse_checked(const std::vector<Token>& tokens,
                          const std::vector<SourcePosition>& positions, SourcePosition end) {
    const SpeltTokens spelt = compact(tokens.begin(), tokens.end(), &positions, end);
    return parse_tokens(spelt.text, spelt.tokens);
}

ParseResult parse_source(std::string_view text) {
    const SourceTokens tokens = tokenize_source(text);
    if (tokens.error) {
        ParseResult result{std::make_unique<SyntaxTree>(), tokens.error};
        result.tree->root = result.tree->new_statement_list();
        return result;
    }
    return parse_tokens(text, tokens);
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

namespace {

// A rule over plain iterators: the same parse, iter moved as far as the const one moved.
void* parse_lenient(Parser::Rule rule, MutableTokenIterator& iter, MutableTokenIterator end) {
    TokenIterator from = iter;
    void* node = parse_lenient(rule, from, TokenIterator(end));
    iter += from - TokenIterator(iter);
    return node;
}

}  // namespace

StatementList* parse_statement_list(MutableTokenIterator& iter, const MutableTokenIterator& end) {
    return static_cast<StatementList*>(parse_lenient(Parser::Rule::statement_list, iter, end));
}
Statement* parse_statement(MutableTokenIterator& iter, const MutableTokenIterator& end) {
    return static_cast<Statement*>(parse_lenient(Parser::Rule::statement, iter, end));
}
Expression* parse_expression(MutableTokenIterator& iter, const MutableTokenIterator& end) {
    return static_cast<Expression*>(parse_lenient(Parser::Rule::expression, iter, end));
}
BooleanExpression* parse_boolean_expression(MutableTokenIterator& iter,
                                            const MutableTokenIterator& end) {
    return static_cast<BooleanExpression*>(parse_lenient(Parser::Rule::condition, iter, end));
}

}  // namespace vmlab
