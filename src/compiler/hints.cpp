#include "compiler/hints.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "util/suggest.h"

namespace vmlab {

namespace {

constexpr std::array<std::string_view, 9> words_of_the_language = {
    "printint", "var", "if", "while", "true", "false", "and", "or", "not"};

// The tokens as the notes read them: kind, text and place.
class Tokens {
public:
    Tokens(std::string_view text, const SourceTokens& tokens) : text_(text), tokens_(tokens) {}

    std::size_t size() const { return tokens_.tokens.size(); }
    Token::Type type(std::size_t i) const { return tokens_.tokens[i].type(); }
    std::string_view text(std::size_t i) const {
        return text_.substr(tokens_.tokens[i].offset, tokens_.tokens[i].length());
    }
    SourcePosition position(std::size_t i) const {
        return tokens_.positions->at(tokens_.tokens[i].offset);
    }

    bool is_operand(std::size_t i) const {
        return type(i) == Token::Label || type(i) == Token::Number;
    }
    bool is_operator(std::size_t i) const {
        return type(i) == Token::Operator &&
               (text(i) == "+" || text(i) == "-" || text(i) == "==" || text(i) == "<");
    }

private:
    std::string_view text_;
    const SourceTokens& tokens_;
};

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// In this grammar every '(' opens a rule that takes a ')', so the innermost '(' still open
// before the error is the one the expected ')' would close: the first, going back from the
// error, that no ')' between them closes (in constant memory, however deep the nesting).
void note_open_parenthesis(Diagnostic& error, const Tokens& tokens, std::size_t at) {
    std::size_t closed = 0;
    for (std::size_t i = std::min(at, tokens.size()); i-- > 0;) {
        if (tokens.type(i) == Token::RightParenthesis) {
            ++closed;
        } else if (tokens.type(i) == Token::LeftParenthesis) {
            if (closed == 0) {
                error.notes.push_back({"to match this '('", tokens.position(i)});
                return;
            }
            --closed;
        }
    }
}

void note_keyword(Diagnostic& error, const Tokens& tokens, std::size_t word) {
    if (tokens.type(word) != Token::Label)
        return;
    if (auto keyword = nearest_word(tokens.text(word), words_of_the_language))
        error.notes.push_back(
            {"did you mean '" + std::string(*keyword) + "'?", tokens.position(word)});
}

// "n = n - 1": the operator is found where a statement or condition should start, between two
// operands; the note shows the same in prefix form.
void note_infix(Diagnostic& error, const Tokens& tokens, std::size_t op) {
    if (op == 0 || op + 1 >= tokens.size() || !tokens.is_operator(op) ||
        !tokens.is_operand(op - 1) || !tokens.is_operand(op + 1))
        return;
    std::string written;
    if (op >= 3 && tokens.type(op - 2) == Token::Assignment && tokens.type(op - 3) == Token::Label)
        written = std::string(tokens.text(op - 3)) + " = ";
    else if (op >= 2 && tokens.type(op - 2) == Token::Keyword && tokens.text(op - 2) == "printint")
        written = "printint ";
    written += std::string(tokens.text(op)) + ' ' + std::string(tokens.text(op - 1)) + ' ' +
               std::string(tokens.text(op + 1));
    error.notes.push_back(
        {"operators come before their operands: write '" + written + "'", tokens.position(op)});
}

// "printint -5": '-' and a number with nothing between them, shortly before the error.
void note_signed_number(Diagnostic& error, const Tokens& tokens, std::size_t at) {
    const std::size_t first = at > 3 ? at - 3 : 0;
    for (std::size_t i = std::min(at, tokens.size()); i-- > first;) {
        if (i + 1 >= tokens.size() || tokens.type(i) != Token::Operator || tokens.text(i) != "-" ||
            tokens.type(i + 1) != Token::Number)
            continue;
        const SourcePosition minus = tokens.position(i);
        const SourcePosition number = tokens.position(i + 1);
        if (number.line != minus.line || number.column != minus.column + 1)
            continue;
        const std::string digits(tokens.text(i + 1));
        error.notes.push_back(
            {"numbers have no sign: write '- 0 " + digits + "' for -" + digits, minus});
        return;
    }
}

}  // namespace

void add_syntax_hints(Diagnostic& error, std::string_view text, const SourceTokens& source,
                      std::size_t at) {
    if (source.positions == nullptr)
        return;
    const Tokens tokens(text, source);
    const std::string& message = error.message;
    if (starts_with(message, "expected ')'") || starts_with(message, "unexpected end of input"))
        note_open_parenthesis(error, tokens, at);
    if (starts_with(message, "expected '=' after '") && at > 0 && at <= tokens.size())
        note_keyword(error, tokens, at - 1);
    if (starts_with(message, "expected a condition but found") && at < tokens.size()) {
        note_keyword(error, tokens, at);
        note_infix(error, tokens, at + 1);
    }
    if (starts_with(message, "expected a statement but found") && at < tokens.size())
        note_infix(error, tokens, at);
    note_signed_number(error, tokens, at);
}

}  // namespace vmlab
