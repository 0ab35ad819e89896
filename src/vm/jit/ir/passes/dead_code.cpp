// Dead code elimination: from what the run does (prints, stores, checked loads, step counts,
// the terminators of reachable blocks and the states of their exits), marks what is used;
// everything else goes, unreachable blocks first.
#include "vm/jit/ir/passes/passes.h"

namespace vmlab {

// Marking starts from the roots in blocks not dead and spreads through arguments and exit states
// until the worklist is empty. Phis are never roots, so a loop's phis that feed only each other
// stay unmarked. The result is indexed by value id and covers only values that exist at the call.
std::vector<char> needed_values(const IrFunction& function) {
    std::vector<char> live(function.values.size(), 0);
    std::vector<char> exit_done(function.exits.size(), 0);
    std::vector<IrValueId> work;
    const auto use = [&](IrValueId id) {
        if (id >= 0 && !live[static_cast<std::size_t>(id)]) {
            // Marked before it is pushed, so each value is queued at most once and cycles through
            // phis end.
            live[static_cast<std::size_t>(id)] = 1;
            work.push_back(id);
        }
    };
    const auto use_exit = [&](int exit) {
        if (exit < 0 || exit_done[static_cast<std::size_t>(exit)])
            return;
        exit_done[static_cast<std::size_t>(exit)] = 1;
        for (IrValueId id : function.exits[static_cast<std::size_t>(exit)].stack)
            use(id);
        for (const auto& cell : function.exits[static_cast<std::size_t>(exit)].cells)
            use(cell.second);
    };
    for (const IrBlock& block : function.blocks) {
        if (block.dead)
            continue;
        for (IrValueId id : block.code) {
            // A cell load is no root: it stays only if something live reads it.
            if (!is_pure(function.at(id).op) && function.at(id).op != IrOp::CellLoad)
                use(id);
        }
        use(block.term.a);
        use(block.term.b);
        if (block.term.kind == IrTerminator::Kind::exit)
            use_exit(block.term.exit);
    }
    while (!work.empty()) {
        const IrValueId id = work.back();
        work.pop_back();
        const IrValue& v = function.at(id);
        for (IrValueId arg : v.args)
            use(arg);
        // An exit hanging on a value keeps its state alive only once that value is itself live.
        use_exit(v.exit);
    }
    return live;
}

void eliminate_dead_code(IrFunction& function) {
    // Goes first, so that unreachable blocks contribute no roots.
    remove_unreachable(function);
    const std::vector<char> live = needed_values(function);
    for (IrBlock& block : function.blocks) {
        const auto dead = [&](IrValueId id) {
            if (live[static_cast<std::size_t>(id)])
                return false;
            // The value keeps its slot, since ids are indexes into the values; only the block's
            // list drops it.
            function.at(id).op = IrOp::Removed;
            return true;
        };
        std::erase_if(block.phis, dead);
        std::erase_if(block.code, dead);
    }
}

}  // namespace vmlab
