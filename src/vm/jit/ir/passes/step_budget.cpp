// The step budget: counted code takes the steps of a straight run of blocks (a block and those
// that only it leads to, one after another) at the run's start, before anything of it runs, so
// that a settle there leaves the reference's loop less than that run to go, and a loop's body
// pays its steps in one count.
#include "vm/jit/ir/passes/passes.h"

namespace vmlab {

void count_steps(IrFunction& function) {
    if (!function.counted)
        return;
    // The count that pays for each block, once placed.
    std::vector<IrValueId> paid_by(function.blocks.size(), no_value);
    for (int block : reverse_postorder(function)) {
        IrBlock& b = function.blocks[static_cast<std::size_t>(block)];
        if (b.dead || b.steps == 0 || b.settle < 0)
            continue;
        // A block entered only from a block that goes nowhere else is paid for with it.
        if (b.preds.size() == 1) {
            const int pred = b.preds[0];
            const IrBlock& p = function.blocks[static_cast<std::size_t>(pred)];
            const IrValueId count = paid_by[static_cast<std::size_t>(pred)];
            if (pred != block && count != no_value && p.term.kind == IrTerminator::Kind::jump) {
                function.at(count).imm += b.steps;
                paid_by[static_cast<std::size_t>(block)] = count;
                continue;
            }
        }
        IrValue count;
        count.op = IrOp::Count;
        count.imm = b.steps;
        count.block = block;
        count.index = b.start;
        count.exit = b.settle;
        const IrValueId id = function.add(std::move(count));
        IrBlock& again = function.blocks[static_cast<std::size_t>(block)];
        again.code.insert(again.code.begin(), id);
        paid_by[static_cast<std::size_t>(block)] = id;
    }
}

}  // namespace vmlab
