// Reassociation of sums. A sum that a loop carries (s = + (+ (+ s a) b) c) waits for s at its
// first addition, and so every addition of the sum lies on the loop's critical path. Wrapping
// addition is associative and commutative, so the sum of the other terms is made first and s
// added last: one addition a pass on the path.
#include "vm/jit/ir/passes/passes.h"

namespace vmlab {

namespace {

// The terms of the sum rooted at `id`: through additions used only there, in this block.
void collect_terms(const IrFunction& f, const std::vector<int>& uses, IrValueId id, int block,
                   bool root, std::vector<IrValueId>& terms) {
    const IrValue& v = f.at(id);
    // A value made by this pass (beyond the counts) is a term as it stands.
    const bool counted = static_cast<std::size_t>(id) < uses.size();
    if (v.op != IrOp::Add || v.block != block || !counted ||
        (!root && uses[static_cast<std::size_t>(id)] != 1)) {
        terms.push_back(id);
        return;
    }
    collect_terms(f, uses, v.args[0], block, false, terms);
    collect_terms(f, uses, v.args[1], block, false, terms);
}

}  // namespace

void reassociate_sums(IrFunction& function) {
    const std::vector<int> uses = use_counts(function);
    for (std::size_t block = 0; block < function.blocks.size(); ++block) {
        if (function.blocks[block].dead)
            continue;
        const std::vector<IrValueId> code = function.blocks[block].code;
        std::vector<IrValueId> placed;
        placed.reserve(code.size());
        for (IrValueId id : code) {
            const IrValue& v = function.at(id);
            // A root: an addition whose result is not just a term of a bigger sum here.
            const bool root = v.op == IrOp::Add && v.block == static_cast<int>(block);
            std::vector<IrValueId> terms;
            if (root)
                collect_terms(function, uses, id, static_cast<int>(block), true, terms);
            // Only a sum with a phi (what a loop carries) among three or more terms is redone.
            int phis = 0;
            IrValueId carried = no_value;
            for (IrValueId term : terms) {
                if (term >= 0 && function.at(term).op == IrOp::Phi) {
                    ++phis;
                    carried = term;
                }
            }
            if (terms.size() < 3 || phis != 1 || terms.back() == carried) {
                placed.push_back(id);
                continue;
            }
            // The other terms first, left to right, then the carried one.
            IrValueId sum = no_value;
            for (IrValueId term : terms) {
                if (term == carried)
                    continue;
                if (sum == no_value) {
                    sum = term;
                    continue;
                }
                IrValue add;
                add.op = IrOp::Add;
                add.block = static_cast<int>(block);
                add.index = function.at(id).index;
                add.args = {sum, term};
                sum = function.add(std::move(add));
                placed.push_back(sum);
            }
            function.at(id).args = {sum, carried};
            placed.push_back(id);
        }
        function.blocks[block].code = std::move(placed);
    }
}

}  // namespace vmlab
