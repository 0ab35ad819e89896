#include "cli/diagnostics.h"

#include <cstdio>
#include <string>

namespace vmlab::cli {

namespace {

// Long lines are shown as a window around the column, so that many diagnostics on one huge
// line stay linear in the size of their messages.
constexpr std::size_t window_before = 60;
constexpr std::size_t window_after = 60;

// Messages quote words of the input. Bytes that are not printable ASCII are written as \xHH,
// so that a binary file cannot send control sequences to the terminal, and a word of
// thousands of bytes is cut short.
constexpr std::size_t longest_message = 200;

std::string printable_message(std::string_view message) {
    std::string text;
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            text += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
        if (text.size() >= longest_message) {
            text += "...";
            break;
        }
    }
    return text;
}

// The source line keeps one byte a column, so that the caret lines up: control characters
// other than tabs are shown as '?'. Other bytes, UTF-8 text included, are copied.
std::string printable_line(std::string_view line) {
    std::string text(line);
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f)
            c = '?';
    }
    return text;
}

void show_source_line(std::ostream& out, std::string_view line, int column) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::size_t caret = column > 0 ? static_cast<std::size_t>(column) - 1 : 0;
    std::string_view prefix;
    std::string_view suffix;
    if (caret > window_before) {
        line.remove_prefix(caret - window_before);
        caret = window_before;
        prefix = "...";
    }
    if (line.size() > caret + window_after) {
        line = line.substr(0, caret + window_after);
        suffix = "...";
    }
    out << prefix << printable_line(line) << suffix << '\n';
    // Tabs are copied so that the caret lines up however the terminal expands them.
    std::string marker(prefix.size(), ' ');
    for (std::size_t i = 0; i < caret; ++i)
        marker += i < line.size() && line[i] == '\t' ? '\t' : ' ';
    out << marker << "^\n";
}

void report(std::ostream& out, const SourceFile& source, const Diagnostic& diagnostic,
            std::string_view severity) {
    out << source.name() << ':' << diagnostic.position.line << ':' << diagnostic.position.column
        << ": " << severity << ": " << printable_message(diagnostic.message) << '\n';
    show_source_line(out, source.line(diagnostic.position.line), diagnostic.position.column);
}

}  // namespace

void report_error(std::ostream& out, const SourceFile& source, const Diagnostic& diagnostic) {
    report(out, source, diagnostic, "error");
}

void report_warning(std::ostream& out, const SourceFile& source, const Diagnostic& diagnostic) {
    report(out, source, diagnostic, "warning");
}

void report_file_error(std::ostream& out, const SourceFile& source, std::string_view message) {
    out << source.name() << ": error: " << message << '\n';
}

}  // namespace vmlab::cli
