#include "support/recording_target.h"

#include <sstream>

namespace vmlab {

namespace {

// One line from its pieces, streamed (g++ 12 at -O3 warns falsely, -Wrestrict, on a literal
// plus a std::string).
template <class... Pieces>
std::string line(const Pieces&... pieces) {
    std::ostringstream out;
    (out << ... << pieces);
    return out.str();
}

std::string label_text(Target::Label label) {
    return line("L", label);
}

}  // namespace

std::string operand_text(Operand operand) {
    switch (operand.kind) {
        case Operand::Kind::none: return "_";
        case Operand::Kind::reg: return line("r", operand.value);
        case Operand::Kind::imm: return line("#", operand.value);
        case Operand::Kind::frame: return line("[frame ", operand.value, "]");
        case Operand::Kind::cell: return line("[cell ", operand.value, "]");
        case Operand::Kind::stack: return line("[stack ", operand.value, "]");
    }
    return "?";
}

std::string cond_name(Cond cond) {
    switch (cond) {
        case Cond::not_positive: return "not_positive";
        case Cond::positive: return "positive";
        case Cond::lt: return "lt";
        case Cond::le: return "le";
        case Cond::gt: return "gt";
        case Cond::ge: return "ge";
        case Cond::eq: return "eq";
        case Cond::ne: return "ne";
    }
    return "?";
}

std::string RecordingTarget::register_name(int reg) const {
    return line("r", reg);
}

void RecordingTarget::begin(int frame_slots, bool counted) {
    calls_.push_back(line("begin ", frame_slots, counted ? " counted" : ""));
}

void RecordingTarget::bind(Label label) {
    calls_.push_back(line(label_text(label), ":"));
}

void RecordingTarget::move(Operand to, Operand from) {
    calls_.push_back(line("move ", operand_text(to), ", ", operand_text(from)));
}

void RecordingTarget::add(Operand to, Operand a, Operand b) {
    calls_.push_back(line("add ", operand_text(to), ", ", operand_text(a), ", ", operand_text(b)));
}

void RecordingTarget::sub(Operand to, Operand a, Operand b) {
    calls_.push_back(line("sub ", operand_text(to), ", ", operand_text(a), ", ", operand_text(b)));
}

void RecordingTarget::branch(Cond cond, Operand a, Operand b, Label target) {
    calls_.push_back(line("branch.", cond_name(cond), " ", operand_text(a), ", ", operand_text(b),
                          ", ", label_text(target)));
}

void RecordingTarget::jump(Label target) {
    calls_.push_back(line("jump ", label_text(target)));
}

void RecordingTarget::set(Operand to, Cond cond, Operand a, Operand b) {
    calls_.push_back(line("set.", cond_name(cond), " ", operand_text(to), ", ", operand_text(a),
                          ", ", operand_text(b)));
}

void RecordingTarget::select(Operand to, Cond cond, Operand a, Operand b, Operand if_true,
                             Operand if_false) {
    calls_.push_back(line("select.", cond_name(cond), " ", operand_text(to), ", ", operand_text(a),
                          ", ", operand_text(b), ", ", operand_text(if_true), ", ",
                          operand_text(if_false)));
}

void RecordingTarget::load(Operand to, Operand address, Label fault) {
    calls_.push_back(
        line("load ", operand_text(to), ", ", operand_text(address), ", ", label_text(fault)));
}

void RecordingTarget::store(Operand address, Operand value, Label fault) {
    calls_.push_back(
        line("store ", operand_text(address), ", ", operand_text(value), ", ", label_text(fault)));
}

void RecordingTarget::print(Operand value, Label failed) {
    calls_.push_back(line("print ", operand_text(value), ", ", label_text(failed)));
}

void RecordingTarget::count(int steps, Label settle) {
    calls_.push_back(line("count ", steps, ", ", label_text(settle)));
}

void RecordingTarget::exit(const JitExit& exit) {
    calls_.push_back(line("exit ", exit.counter, " ", static_cast<int>(exit.end), " ", exit.depth));
}

int RecordingTarget::count_of(const std::string& name) const {
    int found = 0;
    for (const std::string& call : calls_)
        found += call.rfind(name, 0) == 0 ? 1 : 0;
    return found;
}

bool RecordingTarget::touches_frame() const {
    for (const std::string& call : calls_) {
        if (call.find("[frame") != std::string::npos)
            return true;
    }
    return false;
}

std::string RecordingTarget::text() const {
    std::ostringstream out;
    for (const std::string& call : calls_)
        out << call << '\n';
    return out.str();
}

}  // namespace vmlab
