// Constant folding and propagation: an operation on constants becomes its result (wrapping as
// the machine does), x + 0 and x - 0 become x, x - x becomes 0, and a branch on constants
// becomes a jump, the way not taken and what only it reached removed.
#include <optional>

#include "util/wrapping.h"
#include "vm/jit/ir/passes/passes.h"

namespace vmlab {

void fold_constants(IrFunction& function) {
    std::vector<IrValueId> replacement(function.values.size(), no_value);
    const auto resolved = [&](IrValueId id) {
        while (id >= 0 && replacement[static_cast<std::size_t>(id)] != no_value)
            id = replacement[static_cast<std::size_t>(id)];
        return id;
    };
    const auto constant = [&](IrValueId id) -> std::optional<std::int32_t> {
        if (id >= 0 && function.is_const(id))
            return function.at(id).imm;
        return std::nullopt;
    };
    // Blocks in order from the entry, so that an argument is folded before its users (apart
    // from phis around a loop, which stay).
    for (int b : reverse_postorder(function)) {
        std::vector<std::pair<IrValueId, IrValueId>> pending_constants;
        const std::vector<IrValueId> code = function.blocks[static_cast<std::size_t>(b)].code;
        for (IrValueId id : code) {
            IrValue& v = function.at(id);
            for (IrValueId& arg : v.args)
                arg = resolved(arg);
            const auto to_constant = [&](std::int32_t c) {
                v.op = IrOp::Const;
                v.imm = c;
                v.args.clear();
            };
            const auto to_value = [&](IrValueId other) {
                replacement[static_cast<std::size_t>(id)] = other;
            };
            switch (v.op) {
                case IrOp::Add:
                case IrOp::Sub: {
                    const auto a = constant(v.args[0]), b2 = constant(v.args[1]);
                    const bool add = v.op == IrOp::Add;
                    // A chain of constant terms folds into one: (x + c1) - c2 is x + (c1 - c2),
                    // wrapping as the machine does, so that the sum is one addition.
                    if (b2 || (add && a)) {
                        const IrValueId other = b2 ? v.args[0] : v.args[1];
                        std::int32_t c = b2 ? (add ? *b2 : wrap_sub(0, *b2)) : *a;
                        const IrValue& inner = function.at(other);
                        if ((inner.op == IrOp::Add || inner.op == IrOp::Sub) &&
                            constant(inner.args[1]) && !constant(inner.args[0])) {
                            const std::int32_t k = *constant(inner.args[1]);
                            c = wrap_add(c, inner.op == IrOp::Add ? k : wrap_sub(0, k));
                            const IrValueId base = inner.args[0];
                            IrValue folded;
                            folded.op = IrOp::Const;
                            folded.imm = c;
                            folded.block = v.block;
                            folded.index = v.index;
                            const IrValueId cid = function.add(std::move(folded));
                            replacement.resize(function.values.size(), no_value);
                            IrValue& again = function.at(id);
                            again.op = IrOp::Add;
                            again.args = {base, cid};
                            // The constant is placed just before its user.
                            pending_constants.push_back({id, cid});
                            break;
                        }
                    }
                    if (a && b2)
                        to_constant(add ? wrap_add(*a, *b2) : wrap_sub(*a, *b2));
                    else if (b2 && *b2 == 0)
                        to_value(v.args[0]);
                    else if (add && a && *a == 0)
                        to_value(v.args[1]);
                    else if (!add && v.args[0] == v.args[1])
                        to_constant(0);
                    break;
                }
                case IrOp::Cmp: {
                    const auto a = constant(v.args[0]), b2 = constant(v.args[1]);
                    if (a && b2)
                        to_constant(cond_holds(v.cond, *a, *b2) ? 1 : 0);
                    break;
                }
                case IrOp::Select: {
                    const auto a = constant(v.args[0]), b2 = constant(v.args[1]);
                    if (a && b2)
                        to_value(cond_holds(v.cond, *a, *b2) ? v.args[2] : v.args[3]);
                    else if (v.args[2] == v.args[3])
                        to_value(v.args[2]);
                    break;
                }
                default: break;
            }
        }
        if (!pending_constants.empty()) {
            std::vector<IrValueId> placed;
            std::size_t next = 0;
            for (IrValueId id : function.blocks[static_cast<std::size_t>(b)].code) {
                while (next < pending_constants.size() && pending_constants[next].first == id)
                    placed.push_back(pending_constants[next++].second);
                placed.push_back(id);
            }
            function.blocks[static_cast<std::size_t>(b)].code = std::move(placed);
        }
        IrTerminator& term = function.blocks[static_cast<std::size_t>(b)].term;
        if (term.kind != IrTerminator::Kind::branch)
            continue;
        term.a = resolved(term.a);
        term.b = resolved(term.b);
        const auto a = constant(term.a), b2 = constant(term.b);
        if (!a || !b2)
            continue;
        const bool taken = cond_holds(term.cond, *a, *b2);
        const int to = taken ? term.taken : term.next;
        const int dropped = taken ? term.next : term.taken;
        term.kind = IrTerminator::Kind::jump;
        term.taken = to;
        term.a = term.b = no_value;
        // Where both ways went to one block, one of its two edges stays.
        remove_edge(function, b, dropped);
    }
    replace_uses(function, replacement);
    for (IrBlock& block : function.blocks) {
        std::erase_if(block.code, [&](IrValueId id) {
            if (replacement[static_cast<std::size_t>(id)] == no_value)
                return false;
            function.at(id).op = IrOp::Removed;
            return true;
        });
    }
    remove_unreachable(function);
}

}  // namespace vmlab
