// Diagnostics as compilers print them: "FILE:LINE:COLUMN: error: MESSAGE", then the source
// line and a caret under the column.
#pragma once

#include <ostream>
#include <string_view>

#include "cli/source.h"
#include "util/diagnostic.h"

namespace vmlab::cli {

void report_error(std::ostream& out, const SourceFile& source, const Diagnostic& diagnostic);
void report_warning(std::ostream& out, const SourceFile& source, const Diagnostic& diagnostic);

// An error about the input as a whole, where no position applies: "FILE: error: MESSAGE".
void report_file_error(std::ostream& out, const SourceFile& source, std::string_view message);

}  // namespace vmlab::cli
