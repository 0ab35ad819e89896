/*
 * Turns a function of the IR into lines of text, one block after another. write_ir_text prints a
 * header for each block, then its phis, its code and its terminator; value_text and
 * terminator_text build those lines and call exit_text for the state an exit carries. Values other
 * than constants are referred to by id, so a line can be matched with its place in the function's
 * values. Nothing here changes the function.
 */
#include "vm/jit/ir/ir_text.h"

#include <sstream>

namespace vmlab {

namespace {

// How an operand reads where it is used. A constant shows as its number, so `add v3, 5` adds the
// constant 5; an argument still at no_value shows as `_`, so a phi can be printed before its
// arguments are filled in.
std::string name(const IrFunction& f, IrValueId id) {
    if (id < 0)
        return "_";
    if (f.is_const(id))
        return std::to_string(f.at(id).imm);
    return "v" + std::to_string(id);
}

std::string end_name(JitEnd end) {
    switch (end) {
        case JitEnd::ran_out: return "ran-out";
        case JitEnd::halted: return "halted";
        case JitEnd::stack_fault: return "stack-fault";
        case JitEnd::memory_fault: return "memory-fault";
        case JitEnd::settle: return "settle";
    }
    return "?";
}

}  // namespace

std::string value_text(const IrFunction& f, IrValueId id) {
    const IrValue& v = f.at(id);
    std::string text = op_name(v.op);
    if (v.op == IrOp::Cmp || v.op == IrOp::Select)
        text += "." + cond_text(v.cond);
    switch (v.op) {
        case IrOp::Const:
        case IrOp::Param:
        case IrOp::CellIn:
        case IrOp::CellLoad:
        case IrOp::Count: text += " " + std::to_string(v.imm); break;
        case IrOp::CellStore: text += " " + std::to_string(v.imm) + ","; break;
        default: break;
    }
    for (std::size_t k = 0; k < v.args.size(); ++k)
        text += (k == 0 ? " " : ", ") + name(f, v.args[k]);
    // A phi starts over: the text built so far is dropped and each argument is paired with the
    // predecessor at the same position, as in `phi v3 from b1, v9 from b4`. An argument beyond the
    // predecessors reads `from b-1`.
    if (v.op == IrOp::Phi) {
        const IrBlock& b = f.blocks[static_cast<std::size_t>(v.block)];
        text = "phi";
        for (std::size_t k = 0; k < v.args.size(); ++k)
            text += (k == 0 ? " " : ", ") + name(f, v.args[k]) + " from b" +
                    std::to_string(k < b.preds.size() ? b.preds[k] : -1);
    }
    if (v.exit >= 0)
        text += " else " + exit_text(f, v.exit);
    return text;
}

// The stack comes first, from the bottom, then the cells to write back. A halt with counter 8, v2
// below 5 on the stack and v6 for address 40 reads `exit halted at 8 [v2 5] m40=v6`.
std::string exit_text(const IrFunction& f, int exit) {
    const IrExit& e = f.exits[static_cast<std::size_t>(exit)];
    std::string text = "exit " + end_name(e.end) + " at " + std::to_string(e.counter) + " [";
    for (std::size_t k = 0; k < e.stack.size(); ++k)
        text += (k == 0 ? "" : " ") + name(f, e.stack[k]);
    text += "]";
    for (const auto& [address, value] : e.cells)
        text += " m" + std::to_string(address) + "=" + name(f, value);
    return text;
}

std::string terminator_text(const IrFunction& f, const IrBlock& b) {
    const IrTerminator& t = b.term;
    switch (t.kind) {
        case IrTerminator::Kind::jump: return "jump b" + std::to_string(t.taken);
        case IrTerminator::Kind::branch:
            return "branch." + cond_text(t.cond) + " " + name(f, t.a) + ", " + name(f, t.b) + " b" +
                   std::to_string(t.taken) + " else b" + std::to_string(t.next);
        case IrTerminator::Kind::exit: return exit_text(f, t.exit);
    }
    return "?";
}

void write_ir_text(std::ostream& out, const IrFunction& f) {
    // Before layout the order is reverse postorder, so unreachable blocks are not printed.
    const std::vector<int> order = f.layout.empty() ? reverse_postorder(f) : f.layout;
    for (int block : order) {
        const IrBlock& b = f.blocks[static_cast<std::size_t>(block)];
        out << "b" << block << ":";
        if (b.start >= 0)
            out << "  ; from " << b.start << ", " << b.steps << " steps";
        if (!b.preds.empty()) {
            out << "  ; preds";
            for (int pred : b.preds)
                out << " b" << pred;
        }
        out << '\n';
        const auto line = [&](const std::string& text, int index) {
            out << "  " << text;
            if (index >= 0)
                out << "  ; @" << index;
            out << '\n';
        };
        for (IrValueId id : b.phis)
            line("v" + std::to_string(id) + " = " + value_text(f, id), f.at(id).index);
        for (IrValueId id : b.code) {
            const IrValue& v = f.at(id);
            if (v.op == IrOp::Const)
                continue;  // written where used
            // These operations are done for their effect; no other value takes them as an
            // argument, so no id is shown.
            const bool has_result = v.op != IrOp::Store && v.op != IrOp::CellStore &&
                                    v.op != IrOp::Print && v.op != IrOp::Count;
            line(
                (has_result ? "v" + std::to_string(id) + " = " : std::string()) + value_text(f, id),
                v.index);
        }
        line(terminator_text(f, b), b.term.index);
    }
}

std::string ir_text(const IrFunction& function) {
    std::ostringstream out;
    write_ir_text(out, function);
    return out.str();
}

}  // namespace vmlab
