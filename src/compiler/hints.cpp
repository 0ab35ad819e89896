#include "compiler/hints.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/suggest.h"

namespace vmlab {

namespace {

constexpr std::array<std::string_view, 9> words_of_the_language = {
    "printint", "var", "if", "while", "true", "false", "and", "or", "not"};

// Words of other languages for what this one spells otherwise.
struct Habit {
    std::string_view word;
    std::string_view meant;
};
constexpr std::array<Habit, 6> habits_of_other_languages = {{
    {"print", "printint"},
    {"println", "printint"},
    {"puts", "printint"},
    {"echo", "printint"},
    {"let", "var"},
    {"int", "var"},
}};

// The keyword a word was probably meant to be: a near spelling, the start of a keyword, or the
// word another language uses for it.
std::optional<std::string_view> meant_keyword(std::string_view word) {
    if (auto keyword = nearest_word(word, words_of_the_language))
        return keyword;
    for (const Habit& habit : habits_of_other_languages) {
        if (habit.word == word)
            return habit.meant;
    }
    if (word.size() >= 3) {
        for (std::string_view keyword : words_of_the_language) {
            if (keyword.starts_with(word))
                return keyword;
        }
    }
    return std::nullopt;
}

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
    // Just past the token (a token never spans lines).
    SourcePosition end(std::size_t i) const {
        return tokens_.positions->at(tokens_.tokens[i].end());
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
    if (auto keyword = meant_keyword(tokens.text(word)))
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

// The end of the input stands just past its last character, the line feed of its last line
// included, so on a line of its own that shows nothing: the note points where the text does.
void note_end_of_text(Diagnostic& error, const Tokens& tokens) {
    if (tokens.size() == 0 || error.position.line <= tokens.position(tokens.size() - 1).line)
        return;
    error.notes.push_back({"the last word of the input ends here", tokens.end(tokens.size() - 1)});
}

// "if <= x 3": '<' and '=' with nothing between them, the '=' where the error is.
void note_less_or_equal(Diagnostic& error, const Tokens& tokens, std::size_t at) {
    if (at == 0 || at >= tokens.size() || tokens.type(at) != Token::Assignment ||
        tokens.text(at - 1) != "<")
        return;
    const SourcePosition less = tokens.position(at - 1);
    const SourcePosition equals = tokens.position(at);
    if (less.line == equals.line && less.column + 1 == equals.column)
        error.notes.push_back({"there is no '<=': write 'not < b a' for a <= b", less});
}

// "if c ... else ...": a body runs to the end of the program, so there is nothing to be the
// other branch of.
bool note_else(Diagnostic& error, const Tokens& tokens, std::size_t word) {
    const std::string_view text = tokens.text(word);
    if (tokens.type(word) != Token::Label ||
        (text != "else" && text != "elif" && text != "elsif" && text != "elseif"))
        return false;
    error.notes.push_back(
        {"there is no 'else': the body of an 'if' runs to the end of the "
         "program; put the other branch first, as 'if not ...'",
         tokens.position(word)});
    return true;
}

}  // namespace

void add_character_hints(Diagnostic& error, std::string_view text, std::size_t at) {
    if (at >= text.size())
        return;
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    std::string note;
    switch (text[at]) {
        case '>':
            note = next == '=' ? "there is no '>=': write 'not < a b' for a >= b"
                               : "there is no '>': write '< b a' for a > b";
            break;
        case '!':
            note = next == '=' ? "there is no '!=': write 'not == a b' for a != b"
                               : "write 'not' for '!'";
            break;
        case '*':
        case '/':
            if (text[at] == '/' && next == '/') {
                note = "there are no comments: take out the '//' and the rest of its line";
                break;
            }
            [[fallthrough]];
        case '%':
            note =
                "the only operators on integers are '+' and '-' (multiply by adding in a "
                "'while' loop)";
            break;
        case '#': note = "there are no comments: take out the '#' and the rest of its line"; break;
        case ';': note = "statements need no separator: take out the ';'"; break;
        case '&': note = "write 'and' for '&&'"; break;
        case '|': note = "write 'or' for '||'"; break;
        default: return;
    }
    error.notes.push_back({std::move(note), error.position});
}

void add_declared_name_hint(Diagnostic& warning, std::string_view name,
                            const std::vector<std::string_view>& declared, SourcePosition where) {
    std::optional<std::string_view> meant = nearest_word(name, declared);
    // A short name is as far from a doubled letter as nearest_word allows no word to be
    // ("xx" for "x"): it is taken when the name holds it whole and is one letter longer.
    for (std::size_t i = 0; !meant && i < declared.size(); ++i) {
        if (declared[i].size() + 1 == name.size() &&
            name.find(declared[i]) != std::string_view::npos)
            meant = declared[i];
    }
    if (meant)
        warning.notes.push_back({"did you mean '" + std::string(*meant) + "'?", where});
}

void add_syntax_hints(Diagnostic& error, std::string_view text, const SourceTokens& source,
                      std::size_t at) {
    if (source.positions == nullptr)
        return;
    const Tokens tokens(text, source);
    const std::string& message = error.message;
    if (starts_with(message, "expected ')'") || starts_with(message, "unexpected end of input"))
        note_open_parenthesis(error, tokens, at);
    if (at >= tokens.size())
        note_end_of_text(error, tokens);
    if (starts_with(message, "expected '=' after '") && at > 0 && at <= tokens.size() &&
        !note_else(error, tokens, at - 1))
        note_keyword(error, tokens, at - 1);
    note_less_or_equal(error, tokens, at);
    if (starts_with(message, "expected a condition but found") && at < tokens.size()) {
        note_keyword(error, tokens, at);
        note_infix(error, tokens, at + 1);
    }
    if (starts_with(message, "expected a statement but found") && at < tokens.size())
        note_infix(error, tokens, at);
    note_signed_number(error, tokens, at);
}

}  // namespace vmlab
