#include "cli/diagnostics.h"

#include <ios>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vmlab::cli {

namespace {

// Long lines are shown as a window around the column, so that many diagnostics on one huge
// line stay linear in the size of their messages.
constexpr std::size_t window_before = 60;
constexpr std::size_t window_after = 60;

// Messages quote words of the input. Bytes that are neither printable ASCII nor printable
// UTF-8 are written as \xHH, so that a binary file cannot send control sequences to the
// terminal, and a word of thousands of bytes is cut short.
constexpr std::size_t longest_message = 200;

// The length of the well-formed UTF-8 sequence at the start of text that a terminal shows as
// a character, or 0: not a C1 control (U+0080 to U+009F), nor a character that reorders or
// hides text (U+200B to U+200F, U+2028 to U+202E, U+2060 to U+206F, U+FEFF).
std::size_t printable_sequence(std::string_view text) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto continues = [&](std::size_t i) {
        return i < text.size() && (byte(i) & 0xC0) == 0x80;
    };
    const unsigned char lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF)
        return continues(1) && !(lead == 0xC2 && byte(1) <= 0x9F) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continues(1) || !continues(2) || (lead == 0xE0 && byte(1) < 0xA0) ||
            (lead == 0xED && byte(1) > 0x9F))
            return 0;
        const unsigned code = ((lead & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
        const bool hidden = (code >= 0x200B && code <= 0x200F) ||
                            (code >= 0x2028 && code <= 0x202E) ||
                            (code >= 0x2060 && code <= 0x206F) || code == 0xFEFF;
        return hidden ? 0 : 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continues(1) || !continues(2) || !continues(3) || (lead == 0xF0 && byte(1) < 0x90) ||
            (lead == 0xF4 && byte(1) > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

// Bytes that are neither printable ASCII nor printable UTF-8 as \xHH, so that no input can
// send control sequences to the terminal; at most `longest` bytes of the text are taken, then
// "...".
std::string printable_text(std::string_view text, std::size_t longest) {
    std::string printable;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = byte >= 0x80 ? printable_sequence(text.substr(i)) : 0;
        if (byte >= 0x20 && byte < 0x7f) {
            printable += text[i++];
        } else if (length > 0) {
            printable.append(text.substr(i, length));
            i += length;
        } else {
            printable += printable_ascii(text.substr(i, 1));  // as \xHH
            ++i;
        }
        if (printable.size() >= longest) {
            printable += "...";
            break;
        }
    }
    return printable;
}

std::string printable_message(std::string_view message) {
    return printable_text(message, longest_message);
}

// The source line keeps one byte a column, so that the caret lines up: control characters
// other than tabs, C1 controls and bytes that are not UTF-8 are shown as '?', one a byte.
// Other text, UTF-8 included, is copied.
std::string printable_line(std::string_view line) {
    std::string text(line);
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if ((byte < 0x20 && byte != '\t') || byte == 0x7f)
                text[i] = '?';
            ++i;
            continue;
        }
        const std::size_t length = printable_sequence(std::string_view(text).substr(i));
        if (length == 0) {
            text[i] = '?';
            ++i;
        } else {
            i += length;
        }
    }
    return text;
}

// The escapes of a terminal that shows colour; text between an escape and `reset` keeps it.
namespace colour {
constexpr std::string_view bold = "\x1b[1m";
constexpr std::string_view red = "\x1b[1;31m";
constexpr std::string_view magenta = "\x1b[1;35m";
constexpr std::string_view green = "\x1b[1;32m";
constexpr std::string_view cyan = "\x1b[1;36m";
constexpr std::string_view reset = "\x1b[0m";
}  // namespace colour

// The stream's slot for the colour switch, shared by every stream of the process.
int colour_slot() {
    static const int slot = std::ios_base::xalloc();
    return slot;
}

// Text in a colour when colour is on; plain otherwise.
void paint(std::string& out, bool on, std::string_view escape, std::string_view text) {
    if (on)
        out += escape;
    out += text;
    if (on)
        out += colour::reset;
}

void show_source_line(std::string& out, std::string_view line, int column, bool coloured) {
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
    out += prefix;
    out += printable_line(line);
    out += suffix;
    out += '\n';
    // Tabs are copied so that the caret lines up however the terminal expands them.
    std::string marker(prefix.size(), ' ');
    for (std::size_t i = 0; i < caret; ++i)
        marker += i < line.size() && line[i] == '\t' ? '\t' : ' ';
    out += marker;
    paint(out, coloured, colour::green, "^");
    out += '\n';
}

struct Severity {
    std::string_view word;
    std::string_view escape;
};

constexpr Severity error_severity{"error", colour::red};
constexpr Severity warning_severity{"warning", colour::magenta};
constexpr Severity note_severity{"note", colour::cyan};
constexpr Severity runtime_severity{"runtime error", colour::red};

void headline(std::string& out, bool coloured, std::string_view where, Severity severity,
              std::string_view message) {
    paint(out, coloured, colour::bold, where);
    paint(out, coloured, severity.escape, std::string(severity.word) + ":");
    out += ' ';
    paint(out, coloured, colour::bold, printable_message(message));
    out += '\n';
}

std::string place(const SourceFile& source, SourcePosition position) {
    return source.name() + ':' + std::to_string(position.line) + ':' +
           std::to_string(position.column) + ": ";
}

int json_slot() {
    static const int slot = std::ios_base::xalloc();
    return slot;
}

// One diagnostic as one JSON line; bytes that are not UTF-8 become U+FFFD.
std::string json_line(std::string_view severity, std::optional<std::string_view> file,
                      std::optional<SourcePosition> position, std::string_view message,
                      const std::vector<DiagnosticNote>& notes = {}) {
    nlohmann::ordered_json line;
    line["severity"] = severity;
    line["file"] = file ? nlohmann::ordered_json(*file) : nlohmann::ordered_json(nullptr);
    line["line"] = position ? nlohmann::ordered_json(position->line) : nullptr;
    line["column"] = position ? nlohmann::ordered_json(position->column) : nullptr;
    line["message"] = message;
    line["notes"] = nlohmann::ordered_json::array();
    for (const DiagnosticNote& note : notes)
        line["notes"].push_back({{"line", note.position.line},
                                 {"column", note.position.column},
                                 {"message", note.message}});
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void report(std::ostream& out, const SourceFile& source, const Diagnostic& diagnostic,
            Severity severity) {
    if (json_diagnostics(out)) {
        out << json_line(severity.word, source.name(), diagnostic.position, diagnostic.message,
                         diagnostic.notes);
        return;
    }
    const bool coloured = colour_enabled(out);
    std::string text;
    headline(text, coloured, place(source, diagnostic.position), severity, diagnostic.message);
    // The end of a text whose last line ends with a line feed stands on an empty line: there is
    // nothing to show, and a note shows where the text ends.
    const std::string_view line = source.line(diagnostic.position.line);
    if (!line.empty() || diagnostic.position.column != 1)
        show_source_line(text, line, diagnostic.position.column, coloured);
    // A note about the place just shown does not show it again.
    for (const DiagnosticNote& note : diagnostic.notes) {
        headline(text, coloured, place(source, note.position), note_severity, note.message);
        if (note.position != diagnostic.position)
            show_source_line(text, source.line(note.position.line), note.position.column, coloured);
    }
    out << text;
}

}  // namespace

void report_error(std::ostream& out, const SourceFile& source, const Diagnostic& diagnostic) {
    report(out, source, diagnostic, error_severity);
}

void report_runtime_error(std::ostream& out, const SourceFile& source,
                          const Diagnostic& diagnostic) {
    report(out, source, diagnostic, runtime_severity);
}

void report_warning(std::ostream& out, const SourceFile& source, const Diagnostic& diagnostic) {
    report(out, source, diagnostic, warning_severity);
}

void report_note(std::ostream& out, const SourceFile& source, const Diagnostic& diagnostic) {
    report(out, source, diagnostic, note_severity);
}

void enable_colour(std::ostream& out, bool on) {
    out.iword(colour_slot()) = on ? 1 : 0;
}

bool colour_enabled(std::ostream& out) {
    return out.iword(colour_slot()) != 0;
}

void enable_json_diagnostics(std::ostream& out, bool on) {
    out.iword(json_slot()) = on ? 1 : 0;
}

bool json_diagnostics(std::ostream& out) {
    return out.iword(json_slot()) != 0;
}

std::string command_line_error(std::ostream& out, std::string_view message) {
    return unplaced_message(out, "", "error", message);
}

std::string unplaced_message(std::ostream& out, std::string_view file, std::string_view severity,
                             std::string_view message) {
    if (json_diagnostics(out))
        return json_line(severity,
                         file.empty() ? std::nullopt : std::optional<std::string_view>(file),
                         std::nullopt, message);
    const Severity kind = severity == "warning"         ? warning_severity
                          : severity == "runtime error" ? runtime_severity
                                                        : error_severity;
    std::string text;
    headline(text, colour_enabled(out), std::string(file.empty() ? "vmlab" : file) + ": ", kind,
             message);
    return text;
}

}  // namespace vmlab::cli
