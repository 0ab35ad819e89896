// Jump threading. The code generator's `and`, `or` and `not` push a truth value on each way
// and test it where the ways meet; where a way brings a constant, the test's outcome is known
// on that way, which then goes straight to where the test would send it. The meeting block
// goes once no way is left into it.
#include "util/wrapping.h"
#include "vm/jit/ir/passes/passes.h"

namespace vmlab {

namespace {

bool decided(Cond cond, std::int32_t a, std::int32_t b) {
    const std::int32_t difference = wrap_sub(a, b);
    switch (cond) {
        case Cond::not_positive: return difference <= 0;
        case Cond::positive: return difference > 0;
        case Cond::lt: return a < b;
        case Cond::le: return a <= b;
        case Cond::gt: return a > b;
        case Cond::ge: return a >= b;
        case Cond::eq: return a == b;
        case Cond::ne: return a != b;
    }
    return false;
}

// Threads the ways into `join` that bring a constant; true when one was.
bool thread(IrFunction& f, int join, const std::vector<int>& uses) {
    IrBlock& j = f.blocks[static_cast<std::size_t>(join)];
    if (j.dead || j.phis.size() != 1 || j.term.kind != IrTerminator::Kind::branch ||
        join == f.entry)
        return false;
    const IrValueId phi = j.phis[0];
    const bool phi_first = j.term.a == phi;
    const IrValueId other = phi_first ? j.term.b : j.term.a;
    if ((!phi_first && j.term.b != phi) || other < 0 || !f.is_const(other) ||
        uses[static_cast<std::size_t>(phi)] != 1)
        return false;
    for (IrValueId id : j.code) {
        if (f.at(id).op != IrOp::Const)
            return false;
    }
    bool threaded = false;
    for (std::size_t p = 0; p < f.blocks[static_cast<std::size_t>(join)].preds.size();) {
        IrBlock& jj = f.blocks[static_cast<std::size_t>(join)];
        const int pred = jj.preds[p];
        const IrValueId arg = f.at(phi).args[p];
        IrBlock& from = f.blocks[static_cast<std::size_t>(pred)];
        if (arg < 0 || !f.is_const(arg) || pred == join ||
            (from.term.kind == IrTerminator::Kind::branch && from.term.taken == from.term.next)) {
            ++p;
            continue;
        }
        const std::int32_t k = f.at(arg).imm, c = f.at(other).imm;
        const bool taken = phi_first ? decided(jj.term.cond, k, c) : decided(jj.term.cond, c, k);
        const int to = taken ? jj.term.taken : jj.term.next;
        if (to == join) {
            ++p;
            continue;
        }
        // The target's phis take, for the new way, what they took from the join.
        IrBlock& target = f.blocks[static_cast<std::size_t>(to)];
        std::size_t at = 0;
        while (target.preds[at] != join)
            ++at;
        target.preds.push_back(pred);
        for (IrValueId target_phi : target.phis) {
            auto& args = f.at(target_phi).args;
            args.push_back(args[at] == phi ? arg : args[at]);
        }
        if (from.term.taken == join)
            from.term.taken = to;
        else if (from.term.next == join)
            from.term.next = to;
        remove_edge(f, pred, join);
        threaded = true;
        // The same index now holds the next way in.
    }
    return threaded;
}

}  // namespace

void thread_jumps(IrFunction& function) {
    const std::vector<int> uses = use_counts(function);
    bool any = false;
    for (int block : reverse_postorder(function))
        any = thread(function, block, uses) || any;
    if (any)
        remove_unreachable(function);
}

}  // namespace vmlab
