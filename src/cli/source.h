// An input of the command line: its name in messages, its text, and where each line starts,
// so that a diagnostic finds its source line without rescanning the text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console.h"
#include "cli/run_options.h"

namespace vmlab::cli {

// Bytes that are not printable ASCII as \xHH, so that no input can send control sequences to
// the terminal; at most `longest` bytes of the text are taken, then "...".
std::string printable_ascii(std::string_view text, std::size_t longest = std::string_view::npos);

// A file name (or a word of the command line) as messages show it: UTF-8 as it is, so that
// "café.vml" reads as itself; control characters and bytes that are not UTF-8 as \xHH, so
// that a name cannot send control sequences to the terminal.
std::string printable_name(std::string_view name);

class SourceFile {
public:
    // The name is kept as messages show it, its control bytes escaped.
    SourceFile(std::string_view name, std::string text);

    const std::string& name() const { return name_; }
    const std::string& text() const { return text_; }

    // Line `line` (from 1) without its line feed; empty past the last line.
    std::string_view line(int line) const;

private:
    std::string name_;
    std::string text_;
    // Where each line starts: found the first time a line is asked for (a message quotes
    // one), as a program that compiles cleanly needs none.
    mutable std::vector<std::size_t> line_starts_;
};

// Why an input was not read: it could not be (exit status 2) or it was too large (1).
enum class ReadFailure { unreadable, too_large };

struct ReadResult {
    std::optional<SourceFile> source;
    ReadFailure failure = ReadFailure::unreadable;  // when source is empty
};

// Reads the file, or the console's standard input when its path is "-" (named "<stdin>" in
// messages), stopping as soon as it holds more than its limit. A failure is reported on the
// console's standard error.
ReadResult read_source(Console& console, const InputFile& file);

// The exit status of a command whose input could not be read.
int read_failure_status(ReadFailure failure);

}  // namespace vmlab::cli
