#include "listing/stackmachine_listing.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "vm/common/instruction_table.h"

namespace vmlab {

namespace {

// Where each label's marker stands in labelled code; a label marked twice resolves to its
// last marker, as jump resolution does.
std::unordered_map<int, std::size_t> label_markers(const LocatedCode& program) {
    std::unordered_map<int, std::size_t> markers;
    for (std::size_t i = 0; i < program.code.size(); ++i) {
        if (program.code[i].type == StackmachineInstruction::JumpTarget)
            markers[program.code[i].opt_data] = i;
    }
    return markers;
}

// Where control goes from a jump: its operand is an index in finished code, and a label in
// labelled code, whose marker is found in the listing.
std::optional<std::size_t> jump_destination(const LocatedCode& program, std::size_t at,
                                            const std::unordered_map<int, std::size_t>* markers) {
    const StackmachineInstruction& jump = program.code[at];
    if (jump.type != StackmachineInstruction::Jump && jump.type != StackmachineInstruction::Jumpleq)
        return std::nullopt;
    if (markers == nullptr)
        return jump.opt_data >= 0 ? std::optional<std::size_t>(jump.opt_data) : std::nullopt;
    const auto marker = markers->find(jump.opt_data);
    return marker == markers->end() ? std::nullopt : std::optional<std::size_t>(marker->second);
}

std::string place_text(const LocatedCode& program, std::size_t i) {
    const SourcePosition at =
        i < program.positions.size() ? program.positions[i] : SourcePosition{};
    return std::to_string(at.line) + ":" + std::to_string(at.column);
}

}  // namespace

std::string format_instruction(const StackmachineInstruction& instruction) {
    const StackmachineOpInfo* row = row_of_code(stackmachine_ops, instruction.type);
    if (row == nullptr)
        return "unknown";
    std::string text(row->mnemonic);
    if (row->operand != StackmachineOperand::None) {
        text += ' ';
        text += std::to_string(instruction.opt_data);
    }
    return text;
}

std::string format_listing(const std::vector<StackmachineInstruction>& program) {
    std::string text;
    for (const StackmachineInstruction& instruction : program) {
        text += format_instruction(instruction);
        text += '\n';
    }
    return text;
}

// The widths are measured in a first pass and the lines written in a second, so that no more
// than a line is held at once; the label markers are found once, not for every jump.
void write_annotated(std::ostream& out, const LocatedCode& program, bool labels) {
    const std::size_t count = program.code.size();
    std::size_t text_width = 0;
    std::size_t place_width = 0;
    for (std::size_t i = 0; i < count; ++i) {
        text_width = std::max(text_width, format_instruction(program.code[i]).size());
        place_width = std::max(place_width, place_text(program, i).size());
    }
    const std::size_t index_width = count == 0 ? 0 : std::to_string(count - 1).size();
    std::unordered_map<int, std::size_t> markers;
    if (labels)
        markers = label_markers(program);
    std::string line;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string text = format_instruction(program.code[i]);
        const std::string index = std::to_string(i);
        const std::string place = place_text(program, i);
        line.assign(text);
        line.append(text_width - text.size(), ' ');
        line += "  # ";
        line.append(index_width - index.size(), ' ');
        line += index;
        line += "  ";
        line += place;
        line.append(place_width - place.size(), ' ');
        if (const std::optional<std::size_t> to =
                jump_destination(program, i, labels ? &markers : nullptr)) {
            line += "  -> " + std::to_string(*to);
            if (*to >= count)
                line += " (end)";
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        line += '\n';
        out << line;
    }
}

}  // namespace vmlab
