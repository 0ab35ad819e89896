/*
 * Cuts a text into words without copying it, so the words are views that live only as long as the
 * text. Both ways of reading, word by word and line by line, first skip blanks and comments and
 * then take a word. They share one offset and one position, which advance moves together.
 */
#include "formats/scanner.h"

namespace vmlab::formats {

namespace {

// A line feed is not blank: line-based formats end a command there.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

SourcePosition position_after(const Word& word) {
    return {word.position.line, word.position.column + static_cast<int>(word.text.size())};
}

WordScanner::WordScanner(std::string_view text, std::string_view punctuation)
    : text_(text), punctuation_(punctuation) {}

// The byte must be read before the offset moves past it, since a line feed changes the position
// differently. Callers check that offset_ is within the text.
void WordScanner::advance() {
    step_past(position_, text_[offset_]);
    ++offset_;
}

void WordScanner::skip(bool across_lines) {
    while (offset_ < text_.size()) {
        const char c = text_[offset_];
        // The comment ends before its line feed, so the line feed still ends the command when
        // across_lines is false.
        if (c == '#') {
            while (offset_ < text_.size() && text_[offset_] != '\n')
                advance();
        } else if (is_blank(c) || (c == '\n' && across_lines)) {
            advance();
        } else {
            return;
        }
    }
}

bool WordScanner::ends_word(char c) const {
    return is_blank(c) || c == '\n' || c == '#' || punctuation_.find(c) != std::string_view::npos;
}

// Must be called on the first byte of a word, after skip; on a blank it would return an empty word
// and make no progress.
Word WordScanner::take_word() {
    const std::size_t start = offset_;
    const SourcePosition position = position_;
    if (punctuation_.find(text_[offset_]) != std::string_view::npos) {
        advance();
    } else {
        while (offset_ < text_.size() && !ends_word(text_[offset_]))
            advance();
    }
    return {text_.substr(start, offset_ - start), position};
}

std::optional<Word> WordScanner::next() {
    skip(true);
    if (offset_ == text_.size())
        return std::nullopt;
    return take_word();
}

std::vector<Word> WordScanner::next_line() {
    std::vector<Word> words;
    // This skip passes over blank lines, while the one in the loop stays on the line. The closing
    // line feed is left for the next call to skip.
    skip(true);
    while (offset_ < text_.size() && text_[offset_] != '\n') {
        words.push_back(take_word());
        skip(false);
    }
    return words;
}

SourcePosition WordScanner::end_position() const {
    return position_of(text_, text_.size());
}

}  // namespace vmlab::formats
