// Loop-invariant code motion. A computation in a loop whose operands all come from outside it
// gives the same value on every pass: it moves to the block before the loop's head (the one way
// in from outside, where that way goes nowhere else), and is made once. Only operations that
// cannot stop the run move (sums, differences, compares, selects), so that running one before
// the loop where the loop would not have run it changes nothing the run shows.
#include <algorithm>

#include "vm/jit/ir/dominators.h"
#include "vm/jit/ir/passes/passes.h"

namespace vmlab {

namespace {

bool movable(IrOp op) {
    return op == IrOp::Add || op == IrOp::Sub || op == IrOp::Cmp || op == IrOp::Select;
}

bool dominates(const Dominators& d, int a, int b) {
    while (b >= 0 && b != a)
        b = d.idom[static_cast<std::size_t>(b)];
    return b == a;
}

}  // namespace

void hoist_loop_invariants(IrFunction& function) {
    const Dominators dominators = find_dominators(function);
    std::vector<int> rank(function.blocks.size(), -1);
    for (std::size_t i = 0; i < dominators.order.size(); ++i)
        rank[static_cast<std::size_t>(dominators.order[i])] = static_cast<int>(i);
    // Where each value is made, as values move.
    std::vector<int> home(function.values.size(), -1);
    for (std::size_t block = 0; block < function.blocks.size(); ++block) {
        for (const auto* list : {&function.blocks[block].phis, &function.blocks[block].code}) {
            for (IrValueId id : *list)
                home[static_cast<std::size_t>(id)] = static_cast<int>(block);
        }
    }
    // Inner loops first: heads later in the order are, for structured code, the inner ones.
    for (auto it = dominators.order.rbegin(); it != dominators.order.rend(); ++it) {
        const int head = *it;
        const IrBlock& h = function.blocks[static_cast<std::size_t>(head)];
        std::vector<int> latches;
        int preheader = -1;
        bool one_way_in = true;
        for (int pred : h.preds) {
            // A way back from a block laid out later, which the head dominates, closes a loop
            // (the order test first: the walk up the tree is for the few that pass it).
            if (rank[static_cast<std::size_t>(pred)] >= rank[static_cast<std::size_t>(head)] &&
                dominates(dominators, head, pred)) {
                latches.push_back(pred);
            } else {
                one_way_in = one_way_in && preheader < 0;
                preheader = pred;
            }
        }
        if (latches.empty() || !one_way_in || preheader < 0 ||
            successors(function.blocks[static_cast<std::size_t>(preheader)]).size() != 1)
            continue;
        // The loop: what reaches a latch without passing the head.
        std::vector<char> inside(function.blocks.size(), 0);
        inside[static_cast<std::size_t>(head)] = 1;
        std::vector<int> work = latches;
        while (!work.empty()) {
            const int block = work.back();
            work.pop_back();
            if (inside[static_cast<std::size_t>(block)])
                continue;
            inside[static_cast<std::size_t>(block)] = 1;
            for (int pred : function.blocks[static_cast<std::size_t>(block)].preds)
                work.push_back(pred);
        }
        std::vector<int> body;
        for (int block : dominators.order) {
            if (inside[static_cast<std::size_t>(block)])
                body.push_back(block);
        }
        const auto outside = [&](IrValueId id) {
            if (id < 0 || function.is_const(id))
                return true;
            const int block = home[static_cast<std::size_t>(id)];
            return block >= 0 && !inside[static_cast<std::size_t>(block)];
        };
        for (int block : body) {
            auto& code = function.blocks[static_cast<std::size_t>(block)].code;
            std::erase_if(code, [&](IrValueId id) {
                const IrValue& v = function.at(id);
                if (!movable(v.op) || !std::all_of(v.args.begin(), v.args.end(), outside))
                    return false;
                function.blocks[static_cast<std::size_t>(preheader)].code.push_back(id);
                function.at(id).block = preheader;
                home[static_cast<std::size_t>(id)] = preheader;
                return true;
            });
        }
    }
}

}  // namespace vmlab
