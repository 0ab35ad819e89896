// Diagnostics as compilers print them: "FILE:LINE:COLUMN: error: MESSAGE", then the source
// line and a caret under the column. Each is written whole, in one piece.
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

// A file name as messages show it: bytes that are not printable ASCII as \xHH, so that a name
// cannot send control sequences to the terminal.
std::string printable_name(std::string_view name);

}  // namespace vmlab::cli
