// Translation of stack-machine bytecode into the fast engine's code.
//
// The translator first follows every path from the entry and records the stack depth each
// instruction is reached with. A program where some instruction is reached with two depths (a
// hand-written loop that grows the stack, say) is not translated: the engine runs it on the
// reference machine instead. With the depth fixed everywhere, every underflow is known in
// advance, the stack needs no checks at run time and its largest size is known.
//
// It then fuses the code generator's recurring sequences into single operations, each only
// where no jump from outside lands inside the sequence, and finally replaces a loop's jump back
// to its test with that test turned round (so a loop runs its test without a jump before it).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "vm/fast/fast_instructionset.h"
#include "vm/stackmachine/stackmachine_instructionset.h"

namespace vmlab {

// Which of the techniques the translator applies; the engine's default is all of them. Turned
// off one by one, they show what each buys.
struct FastTranslation {
    bool superinstructions = true;  // fuse the code generator's sequences
    bool branch_threading = true;   // a loop's test turned round in place of its jump back
};

struct FastProgram {
    std::vector<FastOp> code;
    int entry = 0;                // index of the operation the run starts at
    std::size_t stack_limit = 0;  // the deepest the stack gets on any path
};

// Translates `program` for a run that starts at bytecode index `entry` with `entry_depth`
// values on the stack; empty when some instruction can be reached with two stack depths.
// The entry lies within the program.
std::optional<FastProgram> translate_for_fast(const std::vector<StackmachineInstruction>& program,
                                              int entry, std::size_t entry_depth,
                                              FastTranslation techniques = {});

}  // namespace vmlab
