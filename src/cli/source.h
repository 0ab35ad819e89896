// An input of the command line: its name in messages, its text, and where each line starts,
// so that a diagnostic finds its source line without rescanning the text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vmlab::cli {

class SourceFile {
public:
    SourceFile(std::string name, std::string text);

    const std::string& name() const { return name_; }
    const std::string& text() const { return text_; }

    // Line `line` (from 1) without its line feed; empty past the last line.
    std::string_view line(int line) const;

private:
    std::string name_;
    std::string text_;
    std::vector<std::size_t> line_starts_;
};

// Reads the file at path, or standard input when path is "-" (named "<stdin>" in messages).
// When it cannot be read, reports the path and the reason on standard error and returns
// nothing.
std::optional<SourceFile> read_source(const std::string& path);

}  // namespace vmlab::cli
