/*
 * Turns each recorded primitive into one line of text, appended to a shared list in call order,
 * and answers questions by searching those lines. The wording is therefore a contract: the queries
 * depend on the primitive's name coming first and on the way operands are spelled. Labels are
 * written by number, so a jump can be matched with the place where its label is bound. Starting
 * again does not clear the list, so a target used twice holds both recordings.
 */
#include "support/recording_target.h"

#include <sstream>

namespace vmlab {

// The prefix tells apart operands with the same number: 3 is "r3" as a register, "#3" as a
// constant and "[cell 3]" as a cell. For none the value is dropped.
std::string operand_text(Operand operand) {
    const std::string value = std::to_string(operand.value);
    switch (operand.kind) {
        case Operand::Kind::none: return "_";
        case Operand::Kind::reg: return "r" + value;
        case Operand::Kind::imm: return "#" + value;
        case Operand::Kind::frame: return "[frame " + value + "]";
        case Operand::Kind::cell: return "[cell " + value + "]";
        case Operand::Kind::stack: return "[stack " + value + "]";
    }
    // Reached only by a kind outside the enumerators; with no default above, a compiler can warn
    // when a new one is not handled.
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

namespace {
std::string label_text(Target::Label label) {
    return "L" + std::to_string(label);
}
}  // namespace

void RecordingTarget::begin(int frame_slots, bool counted) {
    calls_.push_back("begin " + std::to_string(frame_slots) + (counted ? " counted" : ""));
}

// No other line starts with "L", so count_of("L") gives the number of bound labels.
void RecordingTarget::bind(Label label) {
    calls_.push_back(label_text(label) + ":");
}

void RecordingTarget::move(Operand to, Operand from) {
    calls_.push_back("move " + operand_text(to) + ", " + operand_text(from));
}

void RecordingTarget::add(Operand to, Operand a, Operand b) {
    calls_.push_back("add " + operand_text(to) + ", " + operand_text(a) + ", " + operand_text(b));
}

void RecordingTarget::sub(Operand to, Operand a, Operand b) {
    calls_.push_back("sub " + operand_text(to) + ", " + operand_text(a) + ", " + operand_text(b));
}

// The condition is joined to the name by a dot, so count_of("branch.lt") finds one condition and
// count_of("branch") all of them.
void RecordingTarget::branch(Cond cond, Operand a, Operand b, Label target) {
    calls_.push_back("branch." + cond_name(cond) + " " + operand_text(a) + ", " + operand_text(b) +
                     ", " + label_text(target));
}

void RecordingTarget::jump(Label target) {
    calls_.push_back("jump " + label_text(target));
}

void RecordingTarget::set(Operand to, Cond cond, Operand a, Operand b) {
    calls_.push_back("set." + cond_name(cond) + " " + operand_text(to) + ", " + operand_text(a) +
                     ", " + operand_text(b));
}

// The destination comes first, then the compared pair, then the two results: "select.lt r0, r1,
// #5, #1, #0" gives r0 the value 1 when r1 is below 5, else 0.
void RecordingTarget::select(Operand to, Cond cond, Operand a, Operand b, Operand if_true,
                             Operand if_false) {
    calls_.push_back("select." + cond_name(cond) + " " + operand_text(to) + ", " + operand_text(a) +
                     ", " + operand_text(b) + ", " + operand_text(if_true) + ", " +
                     operand_text(if_false));
}

void RecordingTarget::load(Operand to, Operand address, Label fault) {
    calls_.push_back("load " + operand_text(to) + ", " + operand_text(address) + ", " +
                     label_text(fault));
}

void RecordingTarget::store(Operand address, Operand value, Label fault) {
    calls_.push_back("store " + operand_text(address) + ", " + operand_text(value) + ", " +
                     label_text(fault));
}

void RecordingTarget::print(Operand value, Label failed) {
    calls_.push_back("print " + operand_text(value) + ", " + label_text(failed));
}

void RecordingTarget::count(int steps, Label settle) {
    calls_.push_back("count " + std::to_string(steps) + ", " + label_text(settle));
}

// The end is written as its enumerator's number, so reordering that enumeration changes the
// expected texts.
void RecordingTarget::exit(const JitExit& exit) {
    calls_.push_back("exit " + std::to_string(exit.counter) + " " +
                     std::to_string(static_cast<int>(exit.end)) + " " + std::to_string(exit.depth));
}

// Searching backwards from position 0 can match only at the start of a line. It is a plain prefix
// test: "s" would count sub, set, select and store together.
int RecordingTarget::count_of(const std::string& name) const {
    int found = 0;
    for (const std::string& call : calls_)
        found += call.rfind(name, 0) == 0 ? 1 : 0;
    return found;
}

// Only operand_text writes "[frame", so the slots announced by begin do not count as a use.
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
