// The step budget: counted code takes each block's steps at its start, before anything of the
// block runs, so that a settle there leaves the reference's loop less than one block to run.
#include "vm/jit/ir/passes/passes.h"

namespace vmlab {

void count_steps(IrFunction& function) {
    if (!function.counted)
        return;
    for (std::size_t block = 0; block < function.blocks.size(); ++block) {
        IrBlock& b = function.blocks[block];
        if (b.dead || b.steps == 0 || b.settle < 0)
            continue;
        IrValue count;
        count.op = IrOp::Count;
        count.imm = b.steps;
        count.block = static_cast<int>(block);
        count.index = b.start;
        count.exit = b.settle;
        const IrValueId id = function.add(std::move(count));
        IrBlock& again = function.blocks[block];
        again.code.insert(again.code.begin(), id);
    }
}

}  // namespace vmlab
