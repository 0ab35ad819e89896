// The strict reader of a stack-machine listing (listing/stackmachine_listing.h writes one), and
// the resolution of a listing's jumptarget labels.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "formats/assembly.h"
#include "util/diagnostic.h"
#include "vm/stackmachine/stackmachine_instructionset.h"

namespace vmlab {

// Strict reading of a listing. Words are separated by blanks; blank lines and everything from
// '#' to the end of a line are ignored. An unknown mnemonic, a missing or extra operand, and an
// operand that is not an int32 number are errors.
using ListingAssembly = Assembly<StackmachineInstruction>;
ListingAssembly assemble_listing(std::string_view text);

struct LabelResolution {
    std::optional<Diagnostic> error;   // a jump to a label that no marker defines
    std::vector<Diagnostic> warnings;  // a second marker of a label, at that marker
};

// Turns a listing written with jumptarget markers and symbolic labels into one with
// instruction indices, dropping the markers and their positions. A hand-written listing that
// jumps to a label it never marks would silently jump to 0, so that is an error at the jump;
// a label marked twice resolves to its last marker, as in compiled code, with a warning. On
// an error the assembly is left as it was.
LabelResolution resolve_listing_labels(ListingAssembly& assembly);

}  // namespace vmlab
