// Global value numbering: an operation with the same operation, condition, constant and
// (already numbered) arguments as one in a dominating block, or earlier in its own, is that
// value. Walks the dominator tree with a table of what is available, undone on the way back.
// Additions compare with their arguments in either order.
#include <array>
#include <cstddef>
#include <unordered_map>
#include <utility>

#include "vm/jit/ir/dominators.h"
#include "vm/jit/ir/passes/passes.h"

namespace vmlab {

namespace {

// At most four arguments (a select's), the rest no_value.
struct Key {
    IrOp op;
    Cond cond;
    std::int32_t imm;
    std::array<IrValueId, 4> args;
    friend bool operator==(const Key&, const Key&) = default;
};

struct KeyHash {
    std::size_t operator()(const Key& key) const {
        std::size_t h = static_cast<std::size_t>(key.op) * 31 + static_cast<std::size_t>(key.cond);
        h = h * 1000003u ^ static_cast<std::size_t>(static_cast<std::uint32_t>(key.imm));
        for (IrValueId arg : key.args)
            h = h * 1000003u ^ static_cast<std::size_t>(static_cast<std::uint32_t>(arg));
        return h;
    }
};

bool numbered(IrOp op) {
    switch (op) {
        case IrOp::Const:
        case IrOp::Add:
        case IrOp::Sub:
        case IrOp::Cmp:
        case IrOp::Select: return true;
        default: return false;
    }
}

}  // namespace

void number_values(IrFunction& function) {
    const Dominators dominators = find_dominators(function);
    std::vector<IrValueId> replacement(function.values.size(), no_value);
    const auto resolved = [&](IrValueId id) {
        while (id >= 0 && replacement[static_cast<std::size_t>(id)] != no_value)
            id = replacement[static_cast<std::size_t>(id)];
        return id;
    };
    std::unordered_map<Key, IrValueId, KeyHash> available;
    std::vector<Key> added;  // in order, to undo
    // (block, the size of `added` at its start); a block is entered once, left once.
    std::vector<std::pair<int, std::size_t>> stack{{function.entry, 0}};
    std::vector<std::size_t> next_child(function.blocks.size(), 0);
    bool entering = true;
    while (!stack.empty()) {
        auto& [block, mark] = stack.back();
        if (entering) {
            mark = added.size();
            for (IrValueId id : function.blocks[static_cast<std::size_t>(block)].code) {
                IrValue& v = function.at(id);
                for (IrValueId& arg : v.args)
                    arg = resolved(arg);
                if (!numbered(v.op))
                    continue;
                std::array<IrValueId, 4> args{no_value, no_value, no_value, no_value};
                for (std::size_t k = 0; k < v.args.size() && k < args.size(); ++k)
                    args[k] = v.args[k];
                if (v.op == IrOp::Add && args[0] > args[1])
                    std::swap(args[0], args[1]);
                Key key{v.op, v.op == IrOp::Cmp || v.op == IrOp::Select ? v.cond : Cond{},
                        v.op == IrOp::Const ? v.imm : 0, args};
                const auto found = available.find(key);
                if (found != available.end()) {
                    replacement[static_cast<std::size_t>(id)] = found->second;
                } else {
                    available.emplace(key, id);
                    added.push_back(key);
                }
            }
        }
        const auto& children = dominators.children[static_cast<std::size_t>(block)];
        std::size_t& child = next_child[static_cast<std::size_t>(block)];
        if (child < children.size()) {
            stack.push_back({children[child++], 0});
            entering = true;
            continue;
        }
        while (added.size() > mark) {
            available.erase(added.back());
            added.pop_back();
        }
        stack.pop_back();
        entering = false;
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
}

}  // namespace vmlab
