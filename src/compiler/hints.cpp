#include "compiler/hints.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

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

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool is_operand(const Token& token) {
    return token.type == Token::Label || token.type == Token::Number;
}

bool is_operator(const Token& token) {
    return token.type == Token::Operator &&
           (token.text == "+" || token.text == "-" || token.text == "==" || token.text == "<");
}

// The index of the token the error is at (tokens.size() when the input ended).
std::size_t error_index(const Diagnostic& error, const std::vector<SourcePosition>& positions) {
    const auto at = std::find(positions.begin(), positions.end(), error.position);
    return static_cast<std::size_t>(at - positions.begin());
}

// In this grammar every '(' opens a rule that takes a ')', so the innermost '(' still open
// before the error is the one the expected ')' would close.
void note_open_parenthesis(Diagnostic& error, const std::vector<Token>& tokens,
                           const std::vector<SourcePosition>& positions, std::size_t at) {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < at && i < tokens.size(); ++i) {
        if (tokens[i].type == Token::LeftParenthesis)
            open.push_back(i);
        else if (tokens[i].type == Token::RightParenthesis && !open.empty())
            open.pop_back();
    }
    if (!open.empty())
        error.notes.push_back({"to match this '('", positions[open.back()]});
}

void note_keyword(Diagnostic& error, const Token& word, SourcePosition where) {
    if (word.type != Token::Label)
        return;
    if (auto keyword = meant_keyword(word.text))
        error.notes.push_back({"did you mean '" + std::string(*keyword) + "'?", where});
}

// "n = n - 1": the operator is found where a statement or condition should start, between two
// operands; the note shows the same in prefix form.
void note_infix(Diagnostic& error, const std::vector<Token>& tokens,
                const std::vector<SourcePosition>& positions, std::size_t op) {
    if (op == 0 || op + 1 >= tokens.size() || !is_operator(tokens[op]) ||
        !is_operand(tokens[op - 1]) || !is_operand(tokens[op + 1]))
        return;
    std::string written;
    if (op >= 3 && tokens[op - 2].type == Token::Assignment && tokens[op - 3].type == Token::Label)
        written = tokens[op - 3].text + " = ";
    else if (op >= 2 && tokens[op - 2].type == Token::Keyword && tokens[op - 2].text == "printint")
        written = "printint ";
    written += tokens[op].text + ' ' + tokens[op - 1].text + ' ' + tokens[op + 1].text;
    error.notes.push_back(
        {"operators come before their operands: write '" + written + "'", positions[op]});
}

// "printint -5": '-' and a number with nothing between them, shortly before the error.
void note_signed_number(Diagnostic& error, const std::vector<Token>& tokens,
                        const std::vector<SourcePosition>& positions, std::size_t at) {
    const std::size_t first = at > 3 ? at - 3 : 0;
    for (std::size_t i = std::min(at, tokens.size()); i-- > first;) {
        if (i + 1 >= tokens.size() || tokens[i].type != Token::Operator || tokens[i].text != "-" ||
            tokens[i + 1].type != Token::Number)
            continue;
        const SourcePosition minus = positions[i];
        const SourcePosition number = positions[i + 1];
        if (number.line != minus.line || number.column != minus.column + 1)
            continue;
        error.notes.push_back({"numbers have no sign: write '- 0 " + tokens[i + 1].text +
                                   "' for -" + tokens[i + 1].text,
                               minus});
        return;
    }
}

// The bytes a token takes in the text.
std::size_t length_of(const Token& token) {
    switch (token.type) {
        case Token::Assignment:
        case Token::LeftParenthesis:
        case Token::RightParenthesis: return 1;
        default: return token.text.size();
    }
}

// The end of the input stands just past its last character, the line feed of its last line
// included, so on a line of its own that shows nothing: the note points where the text does.
void note_end_of_text(Diagnostic& error, const std::vector<Token>& tokens,
                      const std::vector<SourcePosition>& positions) {
    if (tokens.empty() || error.position.line <= positions.back().line)
        return;
    SourcePosition past = positions.back();
    past.column += static_cast<int>(length_of(tokens.back()));
    error.notes.push_back({"the last word of the input ends here", past});
}

}  // namespace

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

void add_syntax_hints(Diagnostic& error, const std::vector<Token>& tokens,
                      const std::vector<SourcePosition>& positions) {
    if (positions.size() != tokens.size())
        return;
    const std::size_t at = error_index(error, positions);
    const std::string& message = error.message;
    if (starts_with(message, "expected ')'") || starts_with(message, "unexpected end of input"))
        note_open_parenthesis(error, tokens, positions, at);
    if (at >= tokens.size())
        note_end_of_text(error, tokens, positions);
    if (starts_with(message, "expected '=' after '") && at > 0 && at <= tokens.size())
        note_keyword(error, tokens[at - 1], positions[at - 1]);
    if (starts_with(message, "expected a condition but found") && at < tokens.size()) {
        note_keyword(error, tokens[at], positions[at]);
        note_infix(error, tokens, positions, at + 1);
    }
    if (starts_with(message, "expected a statement but found") && at < tokens.size())
        note_infix(error, tokens, positions, at);
    note_signed_number(error, tokens, positions, at);
}

}  // namespace vmlab
