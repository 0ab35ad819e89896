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

// The colour switch of a stream, off until turned on; kept in the stream itself, so that every
// message written on it follows the one choice of the command line.
void enable_colour(std::ostream& out, bool on);
bool colour_enabled(std::ostream& out);

// "vmlab: error: MESSAGE" and a line feed, for errors that concern no input text, coloured as
// the stream's diagnostics are.
std::string command_line_error(std::ostream& out, std::string_view message);

}  // namespace vmlab::cli
