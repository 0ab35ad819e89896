// Jump threading. The code generator's `and`, `or` and `not` push a truth value on each way
// and test it where the ways meet; where a way brings a constant, the test's outcome is known
// on that way, which then goes straight to where the test would send it. The meeting block
// goes once no way is left into it.
#include "vm/jit/ir/passes/passes.h"

namespace vmlab {

namespace {

// Uses by what the run needs only.
std::vector<int> needed_uses(const IrFunction& f, const std::vector<char>& live) {
    std::vector<int> uses(f.values.size(), 0);
    for (std::size_t id = 0; id < f.values.size(); ++id) {
        if (!live[id] || f.values[id].op == IrOp::Removed)
            continue;
        for (IrValueId arg : f.values[id].args) {
            if (arg >= 0)
                ++uses[static_cast<std::size_t>(arg)];
        }
    }
    for (const IrBlock& block : f.blocks) {
        if (block.dead)
            continue;
        for (IrValueId id : {block.term.a, block.term.b}) {
            if (id >= 0)
                ++uses[static_cast<std::size_t>(id)];
        }
    }
    // An exit's state counts whoever takes it: a value an exit reads must stay where it is.
    for (const IrExit& exit : f.exits) {
        for (IrValueId id : exit.stack)
            ++uses[static_cast<std::size_t>(id)];
        for (const auto& cell : exit.cells)
            ++uses[static_cast<std::size_t>(cell.second)];
    }
    return uses;
}

bool only_constants(const IrFunction& f, const IrBlock& b, const std::vector<char>& live) {
    for (IrValueId id : b.code) {
        if (f.at(id).op != IrOp::Const && live[static_cast<std::size_t>(id)])
            return false;
    }
    return true;
}

// Threads the ways into `join` that bring a constant; true when one was. The test is in the
// join itself, or in the one block it jumps to that nothing else enters (the code generator
// puts the truth value's meeting point and its test in blocks of their own).
bool thread(IrFunction& f, int join, const std::vector<int>& uses, const std::vector<char>& live) {
    const IrBlock& j = f.blocks[static_cast<std::size_t>(join)];
    if (j.dead || j.phis.size() != 1 || join == f.entry || !only_constants(f, j, live))
        return false;
    int test = join;
    if (j.term.kind == IrTerminator::Kind::jump) {
        test = j.term.taken;
        const IrBlock& t = f.blocks[static_cast<std::size_t>(test)];
        if (test == join || t.preds.size() != 1 || !t.phis.empty() || !only_constants(f, t, live))
            return false;
    }
    const IrBlock& tb = f.blocks[static_cast<std::size_t>(test)];
    if (tb.term.kind != IrTerminator::Kind::branch)
        return false;
    const IrValueId phi = j.phis[0];
    const bool phi_first = tb.term.a == phi;
    const IrValueId other = phi_first ? tb.term.b : tb.term.a;
    if ((!phi_first && tb.term.b != phi) || other < 0 || !f.is_const(other) ||
        uses[static_cast<std::size_t>(phi)] != 1)
        return false;
    bool threaded = false;
    for (std::size_t p = 0; p < f.blocks[static_cast<std::size_t>(join)].preds.size();) {
        const IrBlock& jj = f.blocks[static_cast<std::size_t>(join)];
        const IrBlock& tt = f.blocks[static_cast<std::size_t>(test)];
        const int pred = jj.preds[p];
        const IrValueId arg = f.at(phi).args[p];
        IrBlock& from = f.blocks[static_cast<std::size_t>(pred)];
        if (arg < 0 || !f.is_const(arg) || pred == join || pred == test ||
            (from.term.kind == IrTerminator::Kind::branch && from.term.taken == from.term.next)) {
            ++p;
            continue;
        }
        const std::int32_t k = f.at(arg).imm, c = f.at(other).imm;
        const bool taken =
            phi_first ? cond_holds(tt.term.cond, k, c) : cond_holds(tt.term.cond, c, k);
        const int to = taken ? tt.term.taken : tt.term.next;
        if (to == join || to == test) {
            ++p;
            continue;
        }
        // The target's phis take, for the new way, what they took from the test's block.
        IrBlock& target = f.blocks[static_cast<std::size_t>(to)];
        bool already = false;
        for (int in : target.preds)
            already = already || in == pred;
        if (already) {
            ++p;
            continue;
        }
        std::size_t at = 0;
        while (target.preds[at] != test)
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
    const std::vector<char> live = needed_values(function);
    const std::vector<int> uses = needed_uses(function, live);
    bool any = false;
    for (int block : reverse_postorder(function))
        any = thread(function, block, uses, live) || any;
    if (any)
        remove_unreachable(function);
}

}  // namespace vmlab
