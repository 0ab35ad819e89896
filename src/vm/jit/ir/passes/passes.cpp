#include "vm/jit/ir/passes/passes.h"

namespace vmlab {

const std::vector<IrPass>& ir_passes() {
    static const std::vector<IrPass> passes{
        {"budget", "counts the steps of each block at its start, settling when fewer are left",
         count_steps, true},
        {"copies", "removes phis that choose nothing", propagate_copies},
        {"constants", "works out operations on constants and branches whose way is known",
         fold_constants},
        {"conditions",
         "turns a condition used as a number into one compare that sets it, and a branch on a "
         "difference or a truth value into one compare",
         lower_conditions},
        {"threading",
         "sends a way that brings a constant truth value to a test straight to where the test "
         "sends it",
         thread_jumps},
        {"reassociation",
         "adds the other terms of a sum a loop carries first, and the carried value last",
         reassociate_sums},
        {"gvn", "computes each operation on the same operands once (global value numbering)",
         number_values},
        {"licm", "moves what a loop computes the same on every pass to before the loop",
         hoist_loop_invariants},
        {"ranges",
         "makes a compare on the sign of a wrapped difference a signed compare where the "
         "operands' ranges show it never wraps",
         find_value_ranges},
        {"dce", "removes values nothing uses and blocks control never reaches",
         eliminate_dead_code},
        {"layout", "sends jumps to empty blocks straight on and orders the blocks for the code",
         lay_out_blocks},
    };
    return passes;
}

const IrPass* find_pass(std::string_view name) {
    for (const IrPass& pass : ir_passes()) {
        if (pass.name == name)
            return &pass;
    }
    return nullptr;
}

bool run_passes(IrFunction& function, const PassOptions& options) {
    for (const IrPass& pass : ir_passes()) {
        if (options.disabled.contains(pass.name)) {
            if (function.counted && pass.required_when_counted)
                return false;
        } else {
            pass.run(function);
        }
        if (pass.name == options.stop_after)
            break;
    }
    return true;
}

}  // namespace vmlab
