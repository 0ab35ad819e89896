// The scanner that every text format of the tool chain reads through: words separated by
// blanks, '#' comments to the end of a line, and positions counted the way diagnostics count
// them (every byte one column, only a line feed starts a new line).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "util/diagnostic.h"

namespace vmlab::formats {

struct Word {
    std::string_view text;
    SourcePosition position;  // of its first byte
};

// Where a missing word after this one would have stood: just past its last byte.
SourcePosition position_after(const Word& word);

class WordScanner {
public:
    // Each character of `punctuation` (";" for the byte-sized assembly) is a word of its own
    // and ends the word before it.
    explicit WordScanner(std::string_view text, std::string_view punctuation = {});

    // The next word, across lines; nothing at the end of the text.
    std::optional<Word> next();

    // The words of the next line that holds any; empty only at the end of the text.
    std::vector<Word> next_line();

    // Just past the last byte of the text.
    SourcePosition end_position() const;

private:
    void advance();
    void skip(bool across_lines);
    Word take_word();
    bool ends_word(char c) const;

    std::string_view text_;
    std::string_view punctuation_;
    std::size_t offset_ = 0;
    SourcePosition position_;
};

}  // namespace vmlab::formats
