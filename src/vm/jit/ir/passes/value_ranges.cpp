// Value ranges. Every value gets the interval its 32-bit values lie in (constants exactly, a
// truth value 0 to 1, sums and differences by interval arithmetic unless they may wrap, phis
// the union of what comes in, widened to every value where a loop keeps growing it). A compare
// on the sign of a wrapped difference whose operands' ranges show it never wraps is a plain
// signed compare of the operands, which the processor makes in one instruction.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "vm/jit/ir/passes/passes.h"

namespace vmlab {

namespace {

constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();

struct Range {
    bool known = false;  // false: no value reaches here yet
    std::int64_t lo = lowest, hi = highest;

    static Range full() { return {true, lowest, highest}; }
    static Range of(std::int64_t lo, std::int64_t hi) {
        if (lo < lowest || hi > highest)
            return full();
        return {true, lo, hi};
    }
    friend bool operator==(const Range&, const Range&) = default;
};

Range unite(const Range& a, const Range& b) {
    if (!a.known)
        return b;
    if (!b.known)
        return a;
    return {true, std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
}

Range range_of(const IrFunction& f, const std::vector<Range>& ranges, IrValueId id) {
    if (id < 0)
        return Range::full();
    if (f.is_const(id))
        return {true, f.at(id).imm, f.at(id).imm};
    return ranges[static_cast<std::size_t>(id)];
}

Range evaluate(const IrFunction& f, const std::vector<Range>& ranges, const IrValue& v) {
    const auto arg = [&](std::size_t k) { return range_of(f, ranges, v.args[k]); };
    switch (v.op) {
        case IrOp::Const: return {true, v.imm, v.imm};
        case IrOp::Cmp: return {true, 0, 1};
        case IrOp::Add: {
            const Range a = arg(0), b = arg(1);
            if (!a.known || !b.known)
                return {};
            return Range::of(a.lo + b.lo, a.hi + b.hi);
        }
        case IrOp::Sub: {
            const Range a = arg(0), b = arg(1);
            if (!a.known || !b.known)
                return {};
            return Range::of(a.lo - b.hi, a.hi - b.lo);
        }
        case IrOp::Select: return unite(arg(2), arg(3));
        case IrOp::Phi: {
            Range r;
            for (std::size_t k = 0; k < v.args.size(); ++k)
                r = unite(r, arg(k));
            return r;
        }
        default: return Range::full();
    }
}

// The signed compare that decides `cond` where a - b cannot wrap.
void make_exact(const IrFunction& f, const std::vector<Range>& ranges, Cond& cond, IrValueId a,
                IrValueId b) {
    if (cond != Cond::not_positive && cond != Cond::positive)
        return;
    const Range x = range_of(f, ranges, a), y = range_of(f, ranges, b);
    if (!x.known || !y.known || x.lo - y.hi < lowest || x.hi - y.lo > highest)
        return;
    cond = cond == Cond::not_positive ? Cond::le : Cond::gt;
}

}  // namespace

void find_value_ranges(IrFunction& function) {
    std::vector<Range> ranges(function.values.size());
    const std::vector<int> order = reverse_postorder(function);
    // Rounds to a fixed point; a phi still growing after a few is widened to every value.
    constexpr int widen_after = 3;
    for (int round = 0;; ++round) {
        bool changed = false;
        for (int block : order) {
            const IrBlock& b = function.blocks[static_cast<std::size_t>(block)];
            for (const auto* list : {&b.phis, &b.code}) {
                for (IrValueId id : *list) {
                    Range r = evaluate(function, ranges, function.at(id));
                    Range& now = ranges[static_cast<std::size_t>(id)];
                    if (r == now)
                        continue;
                    if (round >= widen_after && function.at(id).op == IrOp::Phi)
                        r = Range::full();
                    if (r != now) {
                        now = r;
                        changed = true;
                    }
                }
            }
        }
        if (!changed || round > widen_after + 4)
            break;
    }
    for (IrBlock& block : function.blocks) {
        if (block.dead)
            continue;
        for (IrValueId id : block.code) {
            IrValue& v = function.at(id);
            if (v.op == IrOp::Cmp || v.op == IrOp::Select)
                make_exact(function, ranges, v.cond, v.args[0], v.args[1]);
        }
        if (block.term.kind == IrTerminator::Kind::branch)
            make_exact(function, ranges, block.term.cond, block.term.a, block.term.b);
    }
}

}  // namespace vmlab
