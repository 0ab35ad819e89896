#include "vm/jit/ir/ir_text.h"

#include <initializer_list>
#include <sstream>
#include <string_view>

namespace vmlab {

namespace {

// Text pieces appended one by one: g++ 12 at -O3 warns falsely (-Wrestrict) on a literal plus a
// std::string.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts)
        text += part;
    return text;
}

std::string name(const IrFunction& f, IrValueId id) {
    if (id < 0)
        return "_";
    if (f.is_const(id))
        return std::to_string(f.at(id).imm);
    return cat({"v", std::to_string(id)});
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
    if (v.op == IrOp::Cmp || v.op == IrOp::Select) {
        text += '.';
        text += cond_text(v.cond);
    }
    switch (v.op) {
        case IrOp::Const:
        case IrOp::Param:
        case IrOp::CellIn:
        case IrOp::CellLoad:
        case IrOp::Count:
            text += ' ';
            text += std::to_string(v.imm);
            break;
        case IrOp::CellStore:
            text += ' ';
            text += std::to_string(v.imm);
            text += ',';
            break;
        default: break;
    }
    if (v.op == IrOp::Phi) {
        const IrBlock& b = f.blocks[static_cast<std::size_t>(v.block)];
        text = "phi";
        for (std::size_t k = 0; k < v.args.size(); ++k) {
            text += k == 0 ? " " : ", ";
            text += name(f, v.args[k]);
            text += " from b";
            text += std::to_string(k < b.preds.size() ? b.preds[k] : -1);
        }
    } else {
        for (std::size_t k = 0; k < v.args.size(); ++k) {
            text += k == 0 ? " " : ", ";
            text += name(f, v.args[k]);
        }
    }
    if (v.exit >= 0) {
        text += " else ";
        text += exit_text(f, v.exit);
    }
    return text;
}

std::string exit_text(const IrFunction& f, int exit) {
    const IrExit& e = f.exits[static_cast<std::size_t>(exit)];
    std::string text = cat({"exit ", end_name(e.end), " at ", std::to_string(e.counter), " ["});
    for (std::size_t k = 0; k < e.stack.size(); ++k) {
        if (k > 0)
            text += ' ';
        text += name(f, e.stack[k]);
    }
    text += ']';
    for (const auto& [address, value] : e.cells)
        text += cat({" m", std::to_string(address), "=", name(f, value)});
    return text;
}

std::string terminator_text(const IrFunction& f, const IrBlock& b) {
    const IrTerminator& t = b.term;
    switch (t.kind) {
        case IrTerminator::Kind::jump: return cat({"jump b", std::to_string(t.taken)});
        case IrTerminator::Kind::branch:
            return cat({"branch.", cond_text(t.cond), " ", name(f, t.a), ", ", name(f, t.b), " b",
                        std::to_string(t.taken), " else b", std::to_string(t.next)});
        case IrTerminator::Kind::exit: return exit_text(f, t.exit);
    }
    return "?";
}

void write_ir_text(std::ostream& out, const IrFunction& f) {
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
        const auto line = [&](bool result, IrValueId id, const std::string& text, int index) {
            out << "  ";
            if (result)
                out << "v" << id << " = ";
            out << text;
            if (index >= 0)
                out << "  ; @" << index;
            out << '\n';
        };
        for (IrValueId id : b.phis)
            line(true, id, value_text(f, id), f.at(id).index);
        for (IrValueId id : b.code) {
            const IrValue& v = f.at(id);
            if (v.op == IrOp::Const)
                continue;  // written where used
            line(has_result(v), id, value_text(f, id), v.index);
        }
        line(false, no_value, terminator_text(f, b), b.term.index);
    }
}

bool has_result(const IrValue& value) {
    return value.op != IrOp::Store && value.op != IrOp::CellStore && value.op != IrOp::Print &&
           value.op != IrOp::Count;
}

std::string ir_text(const IrFunction& function) {
    std::ostringstream out;
    write_ir_text(out, function);
    return out.str();
}

}  // namespace vmlab
