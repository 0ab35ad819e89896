// The strict reader of the byte-sized machine's text.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "formats/assembly.h"
#include "util/diagnostic.h"
#include "vm/bytesized-instructions/small-instructions-stackmachine.h"

namespace vmlab {

// The strict reading of the byte-sized text for the command line: each ";"-separated command
// must be a known mnemonic with exactly its operands, in range; text from "#" to the end of a
// line is a comment, and white space after the last ";" is ignored.
using SiAssembly = Assembly<si_stackmachine::instruction>;

SiAssembly assemble_si(std::string_view text);

}  // namespace vmlab
