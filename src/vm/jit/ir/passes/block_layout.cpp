// Block layout and jump threading: a jump (or a branch way) to a block that holds nothing and
// only jumps on (or holds only phis for the block it jumps to, as where the ways of an if meet
// at the end of a loop's body) goes straight to where that block goes, and the blocks are laid out
// in reverse postorder, so that a loop's body follows its head and most jumps fall through.
#include "vm/jit/ir/passes/passes.h"

namespace vmlab {

namespace {

// Where a block that holds nothing but phis for the block it jumps to sends control, or -1.
int forwards_to(const IrFunction& f, int block, const std::vector<int>& uses) {
    const IrBlock& b = f.blocks[static_cast<std::size_t>(block)];
    if (b.dead || b.term.kind != IrTerminator::Kind::jump || b.term.taken == block ||
        block == f.entry)
        return -1;
    for (IrValueId id : b.code) {
        if (f.at(id).op != IrOp::Const)
            return -1;
    }
    // Its phis may only feed the target's: a way round the block then takes their arguments.
    const IrBlock& target = f.blocks[static_cast<std::size_t>(b.term.taken)];
    for (IrValueId phi : b.phis) {
        int in_target = 0;
        for (IrValueId target_phi : target.phis) {
            for (IrValueId arg : f.at(target_phi).args)
                in_target += arg == phi ? 1 : 0;
        }
        if (in_target != uses[static_cast<std::size_t>(phi)])
            return -1;
    }
    return b.term.taken;
}

}  // namespace

void lay_out_blocks(IrFunction& function) {
    const std::vector<int> uses = use_counts(function);
    for (std::size_t block = 0; block < function.blocks.size(); ++block) {
        IrBlock& b = function.blocks[block];
        if (b.dead)
            continue;
        for (int* way : {&b.term.taken, &b.term.next}) {
            if (*way < 0 || (b.term.kind == IrTerminator::Kind::jump && way == &b.term.next))
                continue;
            const int via = *way;
            const int to = forwards_to(function, via, uses);
            // The target's phis take the value the empty block passed for its edge; a block
            // with two edges into the target (a branch whose ways meet) keeps its empty block.
            if (to < 0 || to == static_cast<int>(block))
                continue;
            IrBlock& target = function.blocks[static_cast<std::size_t>(to)];
            bool already = false;
            for (int pred : target.preds)
                already = already || pred == static_cast<int>(block);
            const int other = way == &b.term.taken ? b.term.next : b.term.taken;
            if (already || other == via)
                continue;
            std::size_t at = 0;
            while (target.preds[at] != via)
                ++at;
            const IrBlock& passed = function.blocks[static_cast<std::size_t>(via)];
            std::size_t from = 0;
            while (passed.preds[from] != static_cast<int>(block))
                ++from;
            target.preds.push_back(static_cast<int>(block));
            for (IrValueId phi : target.phis) {
                const IrValueId arg = function.at(phi).args[at];
                const bool passed_phi =
                    arg >= 0 && function.at(arg).op == IrOp::Phi && function.at(arg).block == via;
                function.at(phi).args.push_back(passed_phi ? function.at(arg).args[from] : arg);
            }
            *way = to;
            remove_edge(function, static_cast<int>(block), via);
            // `via` has one edge fewer in; it is dropped once nothing enters it.
        }
    }
    remove_unreachable(function);
    function.layout = reverse_postorder(function);
}

}  // namespace vmlab
