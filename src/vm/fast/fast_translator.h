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
//
// For a run under a step budget the translation also says what the ways of its branches take
// from the budget: the budget is looked at only where a way enters a loop's head (or the
// entry), against the most steps to the next such place, and a run whose budget cannot cover
// those stops there, where the reference loop takes over for the exact remainder; most ways
// take nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "vm/common/memory_block.h"
#include "vm/fast/fast_instructionset.h"
#include "vm/stackmachine/stackmachine_instructionset.h"

namespace vmlab {

// Which of the techniques the translator applies; the engine's default is all of them. Turned
// off one by one, they show what each buys.
struct FastTranslation {
    bool superinstructions = true;  // fuse the code generator's sequences
    bool branch_threading = true;   // a loop's test turned round in place of its jump back
};

// A translation for a run under limits: the step budget counted per block, and the stack
// limit, which a program whose depth passes it meets at instructions known in advance.
struct FastCounting {
    bool counted = false;              // the budget's charges are worked out
    std::size_t max_stack = SIZE_MAX;  // deeper than this stops the run (StackStop)
};

// What a branch's ways take from the budget of a counted run (see work_out_charges). A
// branch's ways are 0 (on to the next operation) and 1 (taken, for a jump its only way): `take`
// is what the way takes from the budget, `potential` that of the operation it enters, and
// `need`, for a way into a checkpoint (else -1), the most steps from there to the next one: with
// fewer left the run stops at the checkpoint's start, `origin` of the operation there (the
// bytecode index it starts at).
struct FastCharge {
    std::int64_t need[2] = {-1, -1};
    std::int64_t take[2] = {0, 0};
    std::int64_t potential[2] = {0, 0};
    int origin = 0;
};

struct FastProgram {
    std::vector<FastOp> code;
    int entry = 0;                // index of the operation the run starts at
    std::size_t stack_limit = 0;  // the deepest the stack gets on any path
    // With counting, one per operation, and what entering at `entry` needs (the most steps to
    // the next checkpoint) and takes (its potential).
    std::vector<FastCharge> charges;
    std::int64_t entry_need = 0;
    std::int64_t entry_take = 0;
    // The most that any checkpoint needs beyond its potential: with a budget (less the
    // potential where control is) of at least this much, a way into a checkpoint takes its
    // operation's charge without looking further.
    std::int64_t most_need = 0;
};

// The longest program translated. The translation costs over a hundred bytes an instruction
// at its peak (the operations, their step counts and the tables of each pass), so a program
// near the bytecode limit would need more memory than the command line allows in all; a longer
// program is declined and runs on the reference loop, with the same behaviour.
inline constexpr std::size_t max_fast_translation = std::size_t{1} << 22;

// Translates `program` for a run that starts at bytecode index `entry` with `entry_depth`
// values on the stack; empty when some instruction can be reached with two stack depths, or
// when the program is longer than max_fast_translation. The entry lies within the program.
// The machine's memory has memory_cells cells: a constant address is folded only inside it.
std::optional<FastProgram> translate_for_fast(const std::vector<StackmachineInstruction>& program,
                                              int entry, std::size_t entry_depth,
                                              FastTranslation techniques = {},
                                              FastCounting counting = {},
                                              int memory_cells = machine_memory_cells);

}  // namespace vmlab
