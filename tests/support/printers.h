// How a failing expectation shows the machines' records: a program reads as its listing.
#pragma once

#include <ostream>

#include "listing/stackmachine_listing.h"
#include "vm/stackmachine/stackmachine_instructionset.h"

namespace vmlab {

inline void PrintTo(const StackmachineInstruction& instruction, std::ostream* out) {
    *out << format_instruction(instruction);
}

}  // namespace vmlab
