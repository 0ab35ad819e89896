// Lifting bytecode into the IR (ir.h).
//
// The stack depth at every instruction comes from the walk the verifier and the fast engine use
// (stack_flow.h); a program where some instruction is reached with two depths is declined. With
// the depth known everywhere, each stack slot is a variable, as is each cell of a program whose
// every load and store has a constant address (the push just before it); SSA values are made
// for them block by block, with a phi for every variable at a block that control enters from
// more than one place (copy propagation removes the phis that choose nothing). A program that
// computes an address keeps its cells in memory.
//
// Under limits, every block also gets a settle exit with the state at its start (the step
// budget pass counts there), and a block with an instruction that takes the stack past the
// limit only settles: the reference's loop then runs it and stops where the limit stops it.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

#include "vm/jit/ir/ir.h"
#include "vm/stackmachine/stackmachine_instructionset.h"

namespace vmlab {

struct LiftOptions {
    bool counted = false;
    std::size_t max_stack = std::numeric_limits<std::size_t>::max();
};

// The IR of `program` run from `entry` with `entry_depth` values on the stack, or nothing
// when the program is declined.
std::optional<IrFunction> lift(const std::vector<StackmachineInstruction>& program, int entry,
                               std::size_t entry_depth, const LiftOptions& options);

}  // namespace vmlab
