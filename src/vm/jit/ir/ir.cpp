/*
 * Holds the graph work on the IR: walking the blocks, renaming values, cutting edges and dropping
 * what control does not reach, with small tables about operations and conditions. Two rules run
 * through it: a block's preds and the args of its phis match position by position, and a negative
 * id stands for no value. Values are marked Removed rather than erased, so that ids stay valid.
 */
#include "vm/jit/ir/ir.h"

#include <algorithm>

#include "util/wrapping.h"

namespace vmlab {

std::vector<int> successors(const IrBlock& block) {
    switch (block.term.kind) {
        case IrTerminator::Kind::jump: return {block.term.taken};
        case IrTerminator::Kind::branch: return {block.term.taken, block.term.next};
        case IrTerminator::Kind::exit: return {};
    }
    return {};
}

namespace {
// Follows a chain of replacements to its end. With 7 to 5 and 5 to 3, resolve(7) gives 3 and
// leaves both 7 and 5 pointing at 3. A chain must not lead back to itself, or the search would not
// end.
IrValueId resolve(std::vector<IrValueId>& replacement, IrValueId id) {
    if (id < 0)
        return id;
    IrValueId found = id;
    while (replacement[static_cast<std::size_t>(found)] != no_value)
        found = replacement[static_cast<std::size_t>(found)];
    // Shortens the chain for the next look.
    while (id != found) {
        const IrValueId next = replacement[static_cast<std::size_t>(id)];
        replacement[static_cast<std::size_t>(id)] = found;
        id = next;
    }
    return found;
}
}  // namespace

void replace_uses(IrFunction& function, std::vector<IrValueId>& replacement) {
    // Values made since the table was sized get no_value and so stay as they are.
    replacement.resize(function.values.size(), no_value);
    for (IrValue& value : function.values) {
        for (IrValueId& arg : value.args)
            arg = resolve(replacement, arg);
    }
    for (IrBlock& block : function.blocks) {
        block.term.a = resolve(replacement, block.term.a);
        block.term.b = resolve(replacement, block.term.b);
    }
    for (IrExit& exit : function.exits) {
        for (IrValueId& value : exit.stack)
            value = resolve(replacement, value);
        for (auto& cell : exit.cells)
            cell.second = resolve(replacement, cell.second);
    }
}

// Takes one entry of pred out of preds and the argument at the same position out of each phi. The
// terminator of pred is left to the caller.
void remove_edge(IrFunction& function, int pred, int block) {
    IrBlock& to = function.blocks[static_cast<std::size_t>(block)];
    const auto found = std::find(to.preds.begin(), to.preds.end(), pred);
    if (found == to.preds.end())
        return;
    const auto position = found - to.preds.begin();
    to.preds.erase(found);
    for (IrValueId phi : to.phis) {
        auto& args = function.at(phi).args;
        args.erase(args.begin() + position);
    }
}

// A block is added once its successors have been looked at, and the list is then turned round. If
// 0 branches to 1 and 2 and both jump to 3, the blocks finish as 3, 1, 2, 0, which gives 0, 2, 1,
// 3. Unreached blocks are missing from the result.
std::vector<int> reverse_postorder(const IrFunction& function) {
    const std::size_t count = function.blocks.size();
    std::vector<char> seen(count, 0);
    std::vector<int> order;
    // An explicit stack of (block, next successor to visit): programs can be deep.
    std::vector<std::pair<int, std::size_t>> stack{{function.entry, 0}};
    seen[static_cast<std::size_t>(function.entry)] = 1;
    while (!stack.empty()) {
        auto& [block, next] = stack.back();
        const std::vector<int> succs = successors(function.blocks[static_cast<std::size_t>(block)]);
        if (next < succs.size()) {
            // next is advanced before the push, which may move the stack's storage and leave block
            // and next dangling.
            const int succ = succs[next++];
            if (!seen[static_cast<std::size_t>(succ)]) {
                seen[static_cast<std::size_t>(succ)] = 1;
                stack.push_back({succ, 0});
            }
            continue;
        }
        order.push_back(block);
        stack.pop_back();
    }
    std::reverse(order.begin(), order.end());
    return order;
}

void remove_unreachable(IrFunction& function) {
    std::vector<char> reached(function.blocks.size(), 0);
    for (int block : reverse_postorder(function))
        reached[static_cast<std::size_t>(block)] = 1;
    for (std::size_t block = 0; block < function.blocks.size(); ++block) {
        IrBlock& b = function.blocks[block];
        if (reached[block] || b.dead)
            continue;
        // The edges go while the terminator still names them; it is reset below. Where the
        // successor was dropped earlier in this loop, its preds are empty and remove_edge does
        // nothing.
        for (int succ : successors(b))
            remove_edge(function, static_cast<int>(block), succ);
        b.dead = true;
        for (IrValueId id : b.phis)
            function.at(id).op = IrOp::Removed;
        // Constants stay: they take no place, and a block that passed control on may have made
        // one that code elsewhere still names.
        for (IrValueId id : b.code) {
            if (function.at(id).op != IrOp::Const)
                function.at(id).op = IrOp::Removed;
        }
        b.phis.clear();
        b.code.clear();
        b.preds.clear();
        b.term = IrTerminator{};
    }
}

// True for a block that would produce no code but its exit, so that its one predecessor can go to
// the exit directly. Constants are allowed because they become immediates.
bool exit_only(const IrFunction& function, int block) {
    const IrBlock& b = function.blocks[static_cast<std::size_t>(block)];
    if (b.dead || !b.phis.empty() || b.preds.size() != 1 || block == function.entry ||
        b.term.kind != IrTerminator::Kind::exit)
        return false;
    for (IrValueId id : b.code) {
        if (function.at(id).op != IrOp::Const)
            return false;
    }
    return true;
}

// Counts mentions, not users: an add of a value to itself counts 2. Exits are counted whether or
// not live code reaches them.
std::vector<int> use_counts(const IrFunction& f) {
    std::vector<int> uses(f.values.size(), 0);
    const auto use = [&](IrValueId id) {
        if (id >= 0)
            ++uses[static_cast<std::size_t>(id)];
    };
    for (const IrBlock& block : f.blocks) {
        if (block.dead)
            continue;
        for (const auto* list : {&block.phis, &block.code}) {
            for (IrValueId id : *list) {
                for (IrValueId arg : f.at(id).args)
                    use(arg);
            }
        }
        use(block.term.a);
        use(block.term.b);
    }
    for (const IrExit& exit : f.exits) {
        for (IrValueId id : exit.stack)
            use(id);
        for (const auto& cell : exit.cells)
            use(cell.second);
    }
    return uses;
}

// Load and CellLoad are left out though they give a value: both read memory that a store may
// change, and Load has an exit besides.
bool is_pure(IrOp op) {
    switch (op) {
        case IrOp::Const:
        case IrOp::Param:
        case IrOp::CellIn:
        case IrOp::Phi:
        case IrOp::Add:
        case IrOp::Sub:
        case IrOp::Cmp:
        case IrOp::Select: return true;
        default: return false;
    }
}

std::string op_name(IrOp op) {
    switch (op) {
        case IrOp::Const: return "const";
        case IrOp::Param: return "param";
        case IrOp::CellIn: return "cellin";
        case IrOp::Phi: return "phi";
        case IrOp::Add: return "add";
        case IrOp::Sub: return "sub";
        case IrOp::Cmp: return "cmp";
        case IrOp::Select: return "select";
        case IrOp::Load: return "load";
        case IrOp::Store: return "store";
        case IrOp::CellLoad: return "cellload";
        case IrOp::CellStore: return "cellstore";
        case IrOp::Print: return "print";
        case IrOp::Count: return "count";
        case IrOp::Removed: return "removed";
    }
    return "?";
}

// not_positive and positive test the wrapped difference, which departs from le and gt on overflow:
// for a = -2147483648 and b = 1 it is 2147483647, so positive holds although a < b.
bool cond_holds(Cond cond, std::int32_t a, std::int32_t b) {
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

std::string cond_text(Cond cond) {
    switch (cond) {
        case Cond::not_positive: return "le0";  // the wrapped difference is 0 or negative
        case Cond::positive: return "gt0";
        case Cond::lt: return "lt";
        case Cond::le: return "le";
        case Cond::gt: return "gt";
        case Cond::ge: return "ge";
        case Cond::eq: return "eq";
        case Cond::ne: return "ne";
    }
    return "?";
}

}  // namespace vmlab
