#include "cli/diagnostics.h"

#include <string>

namespace vmlab::cli {

namespace {

// Long lines are shown as a window around the column, so that many diagnostics on one huge
// line stay linear in the size of their messages.
constexpr std::size_t window_before = 60;
constexpr std::size_t window_after = 60;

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
    out << prefix << line << suffix << '\n';
    // Tabs are copied so that the caret lines up however the terminal expands them.
    std::string marker(prefix.size(), ' ');
    for (std::size_t i = 0; i < caret; ++i)
        marker += i < line.size() && line[i] == '\t' ? '\t' : ' ';
    out << marker << "^\n";
}

void report(std::ostream& out, const SourceFile& source, const Diagnostic& diagnostic,
            std::string_view severity) {
    out << source.name() << ':' << diagnostic.position.line << ':' << diagnostic.position.column
        << ": " << severity << ": " << diagnostic.message << '\n';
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
