// Condition lowering. The code generator makes a condition used as a number (n = + n (< a b))
// a branch to two arms that push 1 or 0 and meet again; where both arms are empty but for
// constants, the cost model says a compare that sets the value (or a conditional move, for
// other constants) beats a branch that may be mispredicted, and the arms go. A branch on a
// difference (jumpleq after a sub) or on a truth value becomes one compare of the operands,
// and so does a truth value worked out from a difference.
#include "util/wrapping.h"
#include "vm/jit/ir/passes/passes.h"

namespace vmlab {

namespace {

bool constant_is(const IrFunction& f, IrValueId id, std::int32_t c) {
    return id >= 0 && f.is_const(id) && f.at(id).imm == c;
}

// An arm that only passes control on: no phis, nothing but constants, one predecessor.
bool empty_arm(const IrFunction& f, int block, int from, int join) {
    const IrBlock& b = f.blocks[static_cast<std::size_t>(block)];
    if (!b.phis.empty() || b.preds.size() != 1 || b.preds[0] != from ||
        b.term.kind != IrTerminator::Kind::jump || b.term.taken != join)
        return false;
    for (IrValueId id : b.code) {
        if (f.at(id).op != IrOp::Const)
            return false;
    }
    return true;
}

// Compares on a difference against 0 compare the difference's operands instead; compares of a
// truth value against 0 are that truth value's compare.
void fuse_operands(IrFunction& f, Cond& cond, IrValueId& a, IrValueId& b) {
    for (;;) {
        if (!constant_is(f, b, 0) || (cond != Cond::not_positive && cond != Cond::positive))
            return;
        const IrValue& tested = f.at(a);
        if (tested.op == IrOp::Sub) {
            a = tested.args[0];
            b = tested.args[1];
            return;
        }
        // x + c against 0 is x against -c: the same wrapped difference.
        if (tested.op == IrOp::Add && f.is_const(tested.args[1])) {
            IrValue negated;
            negated.op = IrOp::Const;
            negated.imm = wrap_sub(0, f.at(tested.args[1]).imm);
            negated.block = tested.block;
            negated.index = tested.index;
            const IrValueId x = tested.args[0];
            b = f.add(std::move(negated));
            a = x;
            return;
        }
        if (tested.op == IrOp::Cmp) {
            cond = cond == Cond::positive ? tested.cond : negate(tested.cond);
            a = tested.args[0];
            b = tested.args[1];
            continue;
        }
        return;
    }
}

// The diamond (or triangle) whose branch is in `d` and which meets again at `join`.
bool lower_diamond(IrFunction& f, int d, std::vector<IrValueId>& replacement) {
    IrBlock& branch = f.blocks[static_cast<std::size_t>(d)];
    if (branch.term.kind != IrTerminator::Kind::branch)
        return false;
    const int taken = branch.term.taken, next = branch.term.next;
    if (taken == next)
        return false;
    // The join: where both arms go (an arm may be the branch's block itself).
    const auto join_of = [&](int arm) {
        const IrBlock& b = f.blocks[static_cast<std::size_t>(arm)];
        return b.term.kind == IrTerminator::Kind::jump ? b.term.taken : -1;
    };
    int join = -1;
    bool taken_is_arm = false, next_is_arm = false;
    if (join_of(taken) >= 0 && join_of(taken) == join_of(next)) {
        join = join_of(taken);
        taken_is_arm = next_is_arm = true;
    } else if (join_of(taken) == next) {
        join = next;
        taken_is_arm = true;
    } else if (join_of(next) == taken) {
        join = taken;
        next_is_arm = true;
    } else {
        return false;
    }
    if (join == d || (taken_is_arm && !empty_arm(f, taken, d, join)) ||
        (next_is_arm && !empty_arm(f, next, d, join)))
        return false;
    IrBlock& j = f.blocks[static_cast<std::size_t>(join)];
    if (j.preds.size() != 2)
        return false;
    const int from_taken = taken_is_arm ? taken : d;
    const int from_next = next_is_arm ? next : d;
    std::size_t taken_at = 2, next_at = 2;
    for (std::size_t p = 0; p < 2; ++p) {
        if (j.preds[p] == from_taken && taken_at == 2)
            taken_at = p;
        else if (j.preds[p] == from_next)
            next_at = p;
    }
    if (taken_at == 2 || next_at == 2)
        return false;
    // The arms' constants move up into the branch's block, the phis become compares.
    IrBlock& db = f.blocks[static_cast<std::size_t>(d)];
    for (int arm : {taken, next}) {
        if (arm == join)
            continue;
        IrBlock& a = f.blocks[static_cast<std::size_t>(arm)];
        for (IrValueId id : a.code) {
            f.at(id).block = d;
            db.code.push_back(id);
        }
        a.code.clear();
    }
    Cond cond = db.term.cond;
    IrValueId x = db.term.a, y = db.term.b;
    fuse_operands(f, cond, x, y);
    for (IrValueId phi : j.phis) {
        const IrValueId when = f.at(phi).args[taken_at];
        const IrValueId otherwise = f.at(phi).args[next_at];
        IrValue v;
        v.block = d;
        v.index = db.term.index;
        if (when == otherwise) {
            replacement[static_cast<std::size_t>(phi)] = when;
            f.at(phi).op = IrOp::Removed;
            continue;
        }
        if (constant_is(f, when, 1) && constant_is(f, otherwise, 0)) {
            v.op = IrOp::Cmp;
            v.cond = cond;
            v.args = {x, y};
        } else if (constant_is(f, when, 0) && constant_is(f, otherwise, 1)) {
            v.op = IrOp::Cmp;
            v.cond = negate(cond);
            v.args = {x, y};
        } else {
            v.op = IrOp::Select;
            v.cond = cond;
            v.args = {x, y, when, otherwise};
        }
        const IrValueId id = f.add(std::move(v));
        f.blocks[static_cast<std::size_t>(d)].code.push_back(id);
        replacement.resize(f.values.size(), no_value);
        replacement[static_cast<std::size_t>(phi)] = id;
        f.at(phi).op = IrOp::Removed;
    }
    IrBlock& dd = f.blocks[static_cast<std::size_t>(d)];
    IrBlock& jj = f.blocks[static_cast<std::size_t>(join)];
    jj.phis.clear();
    jj.preds = {d};
    for (int arm : {taken, next}) {
        if (arm == join)
            continue;
        IrBlock& a = f.blocks[static_cast<std::size_t>(arm)];
        a.dead = true;
        a.preds.clear();
        a.term = IrTerminator{};
    }
    dd.term.kind = IrTerminator::Kind::jump;
    dd.term.taken = join;
    dd.term.next = -1;
    dd.term.a = dd.term.b = no_value;
    return true;
}

}  // namespace

void lower_conditions(IrFunction& function) {
    std::vector<IrValueId> replacement(function.values.size(), no_value);
    for (int block : reverse_postorder(function)) {
        if (!function.blocks[static_cast<std::size_t>(block)].dead)
            lower_diamond(function, block, replacement);
    }
    replace_uses(function, replacement);
    for (IrBlock& block : function.blocks) {
        if (block.dead)
            continue;
        for (IrValueId id : block.code) {
            IrValue& v = function.at(id);
            if (v.op == IrOp::Cmp)
                fuse_operands(function, v.cond, v.args[0], v.args[1]);
        }
        if (block.term.kind == IrTerminator::Kind::branch)
            fuse_operands(function, block.term.cond, block.term.a, block.term.b);
    }
}

}  // namespace vmlab
