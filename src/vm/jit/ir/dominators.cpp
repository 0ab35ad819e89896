/*
 * Sweeps the blocks in reverse postorder, refining each one's immediate dominator from its
 * predecessors until a sweep changes nothing, then inverts the result into child lists.
 */
#include "vm/jit/ir/dominators.h"

namespace vmlab {

Dominators find_dominators(const IrFunction& function) {
    Dominators d;
    d.order = reverse_postorder(function);
    const std::size_t count = function.blocks.size();
    std::vector<int> rank(count, -1);
    for (std::size_t i = 0; i < d.order.size(); ++i)
        rank[static_cast<std::size_t>(d.order[i])] = static_cast<int>(i);
    d.idom.assign(count, -1);
    // The entry stands as its own dominator during the sweeps, so that the climbs of intersect end
    // there; it becomes -1 afterwards.
    d.idom[static_cast<std::size_t>(function.entry)] = function.entry;
    // Climbs from the block of higher rank until both meet. With entry 0 branching to 1 and 2,
    // intersect(1, 2) takes each up to 0 and gives 0.
    const auto intersect = [&](int a, int b) {
        while (a != b) {
            while (rank[static_cast<std::size_t>(a)] > rank[static_cast<std::size_t>(b)])
                a = d.idom[static_cast<std::size_t>(a)];
            while (rank[static_cast<std::size_t>(b)] > rank[static_cast<std::size_t>(a)])
                b = d.idom[static_cast<std::size_t>(b)];
        }
        return a;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 1; i < d.order.size(); ++i) {
            const int block = d.order[i];
            int found = -1;
            for (int pred : function.blocks[static_cast<std::size_t>(block)].preds) {
                // Skips unreached predecessors and those without a dominator yet, such as the
                // source of a back edge in the first sweep.
                if (rank[static_cast<std::size_t>(pred)] < 0 ||
                    d.idom[static_cast<std::size_t>(pred)] < 0)
                    continue;
                found = found < 0 ? pred : intersect(pred, found);
            }
            if (found != d.idom[static_cast<std::size_t>(block)]) {
                d.idom[static_cast<std::size_t>(block)] = found;
                changed = true;
            }
        }
    }
    d.idom[static_cast<std::size_t>(function.entry)] = -1;
    d.children.assign(count, {});
    for (int block : d.order) {
        if (d.idom[static_cast<std::size_t>(block)] >= 0)
            d.children[static_cast<std::size_t>(d.idom[static_cast<std::size_t>(block)])].push_back(
                block);
    }
    return d;
}

}  // namespace vmlab
