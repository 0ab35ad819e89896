// The textual listing of stack-machine bytecode: one instruction a line, the lower-case
// mnemonic and, for the opcodes that take one, a space and the decimal operand. The formatter
// and the reader (formats/stackmachine_listing_reader.h) both read the opcode table, so a
// listing always reads back into the program it was made from.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "compiler/pipeline.h"
#include "vm/stackmachine/stackmachine_instructionset.h"

namespace vmlab {

// "push 3", "add", "jumpleq 12"; an opcode outside the enumeration reads "unknown".
std::string format_instruction(const StackmachineInstruction& instruction);

// The whole program, each instruction followed by a line feed.
std::string format_listing(const std::vector<StackmachineInstruction>& program);
// The same written to `out` as it is made, a block at a time.
void write_listing(std::ostream& out, const std::vector<StackmachineInstruction>& program);

// One instruction a line with, in a comment after it, its index, the place of the construct
// it was made for and where a jump lands, in aligned columns; a reader of listings ignores the
// comments, so the listing still assembles into the same program.
// With `labels`, jumps name labels, and a jump lands at the label's jumptarget marker.
void write_annotated(std::ostream& out, const LocatedCode& program, bool labels);

}  // namespace vmlab
