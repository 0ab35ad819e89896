// Diagnostics as compilers print them: "FILE:LINE:COLUMN: error: MESSAGE", then the source
// line and a caret under the column, then its notes ("note: to match this '('"). Each is
// written whole, in one piece, in colour when the stream's colour is on (bold place, red
// "error:", magenta "warning:", cyan "note:", green caret).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "cli/source.h"
#include "util/diagnostic.h"

namespace vmlab::cli {

void report_error(std::ostream& out, const SourceFile& source, const Diagnostic& diagnostic);
// A machine fault, at the place of the instruction that faulted.
void report_runtime_error(std::ostream& out, const SourceFile& source,
                          const Diagnostic& diagnostic);
void report_warning(std::ostream& out, const SourceFile& source, const Diagnostic& diagnostic);
// A hint of its own, after a message that it helps to read.
void report_note(std::ostream& out, const SourceFile& source, const Diagnostic& diagnostic);

// The colour switch of a stream, off until turned on; kept in the stream itself, so that every
// message written on it follows the one choice of the command line.
void enable_colour(std::ostream& out, bool on);
bool colour_enabled(std::ostream& out);

// Diagnostics as one JSON object a line instead of text (--format=json): {"severity", "file",
// "line", "column", "message", "notes": [{"line", "column", "message"}]}. Kept in the stream
// as the colour switch is.
void enable_json_diagnostics(std::ostream& out, bool on);
bool json_diagnostics(std::ostream& out);

// "vmlab: error: MESSAGE" and a line feed, for errors that concern no input text, coloured as
// the stream's diagnostics are (or as a JSON line).
std::string command_line_error(std::ostream& out, std::string_view message);

// "FILE: SEVERITY: MESSAGE" for a message about a whole input, or "vmlab: ..." when `file` is
// empty; text or a JSON line as the stream's diagnostics are.
std::string unplaced_message(std::ostream& out, std::string_view file, std::string_view severity,
                             std::string_view message);

}  // namespace vmlab::cli
