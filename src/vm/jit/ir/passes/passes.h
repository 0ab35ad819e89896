// The passes over the IR, in the order they run; each is a function of its own file that turns
// the IR into a better IR with the same behaviour (the run's output, end, counter, stack and
// memory).
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vm/jit/ir/ir.h"

namespace vmlab {

// Counted code: a step count at the start of every block, of the steps the block runs, that
// settles there when fewer are left.
void count_steps(IrFunction& function);
// Removes phis that choose nothing (every argument the same value, or the phi itself).
void propagate_copies(IrFunction& function);
// Works out operations on constants, and branches whose way is known.
void fold_constants(IrFunction& function);
// Turns a condition used as a number into a compare that sets it (or a select), and a branch
// on a difference or a truth value into one compare of the operands.
void lower_conditions(IrFunction& function);
// Sends a way that brings a constant truth value to a test straight to where the test sends it.
void thread_jumps(IrFunction& function);
// Turns a compare on the sign of a wrapped difference into a signed compare of its operands
// where their ranges show the difference never wraps.
void find_value_ranges(IrFunction& function);
// Adds the terms of a sum a loop carries first and the carried value last.
void reassociate_sums(IrFunction& function);
// Moves what a loop computes the same on every pass to before the loop.
void hoist_loop_invariants(IrFunction& function);
// Computes each operation on the same operands once, where the first dominates the others.
void number_values(IrFunction& function);
// Removes values nothing uses and blocks control never reaches.
void eliminate_dead_code(IrFunction& function);
// The values the run needs: what prints, stores, checks a load, counts steps, decides a
// reachable block's way or stands in an exit's state, and what those use (a fact, for dead code
// elimination and for the passes that must look past values left over by earlier ones).
std::vector<char> needed_values(const IrFunction& function);
// Sends a jump to an empty block straight on, and orders the blocks for the code.
void lay_out_blocks(IrFunction& function);

struct IrPass {
    std::string_view name;
    std::string_view does;
    void (*run)(IrFunction&);
    bool required_when_counted = false;  // the code is declined without it
};

const std::vector<IrPass>& ir_passes();
const IrPass* find_pass(std::string_view name);

struct PassOptions {
    std::set<std::string, std::less<>> disabled;
    std::string stop_after;  // empty: every pass
};

// Runs the passes in order; false when a pass the code needs is disabled.
bool run_passes(IrFunction& function, const PassOptions& options);

}  // namespace vmlab
