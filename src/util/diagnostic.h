// A problem found in an input text, reported as a value: what is wrong and where. Lines and
// columns count from 1; every byte is one column and only a line feed starts a new line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vmlab {

struct SourcePosition {
    int line = 1;
    int column = 1;
    friend bool operator==(const SourcePosition&, const SourcePosition&) = default;
};

// What helps to read a diagnostic: where the construct it concerns began ("to match this
// '('"), or what was probably meant ("did you mean 'push'?").
struct DiagnosticNote {
    std::string message;
    SourcePosition position;
};

struct Diagnostic {
    std::string message;
    SourcePosition position;
    std::vector<DiagnosticNote> notes = {};
};

// Moves a position past one character of the text; a newline starts the next line.
inline void step_past(SourcePosition& position, char c) {
    if (c == '\n') {
        ++position.line;
        position.column = 1;
    } else {
        ++position.column;
    }
}

// Position of byte offset `offset` in `text` (offset == text.size() is just past the end).
inline SourcePosition position_of(std::string_view text, std::size_t offset) {
    SourcePosition position;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i)
        step_past(position, text[i]);
    return position;
}

}  // namespace vmlab
