// The strict reader of the register machine's assembly, which both register machines run.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "formats/assembly.h"
#include "util/diagnostic.h"
#include "vm/registermachine/registermachine_instructionset.h"

namespace vmlab {

// A whole program text checked strictly, for the command line: one command a line, words
// separated by blanks, blank lines and everything from '#' to the end of a line ignored.
// Unknown mnemonics, missing, extra, non-numeric and out-of-range operands (registers 0..4,
// pushed values -128..127, byte targets 0..127, long targets 0..2147483647) are errors.
using RegistermachineAssembly = Assembly<registermachine_isa::instruction>;

RegistermachineAssembly assemble_registermachine(std::string_view text);

}  // namespace vmlab
