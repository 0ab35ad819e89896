#include "listing/stackmachine_listing.h"

#include <algorithm>
#include <optional>

#include "vm/common/instruction_table.h"

namespace vmlab {

namespace {

// Where control goes from a jump: its operand is an index in finished code, and a label in
// labelled code, whose marker is found in the listing.
std::optional<std::size_t> jump_destination(const LocatedCode& program, std::size_t at,
                                            bool labels) {
    const StackmachineInstruction& jump = program.code[at];
    if (jump.type != StackmachineInstruction::Jump && jump.type != StackmachineInstruction::Jumpleq)
        return std::nullopt;
    if (!labels)
        return jump.opt_data >= 0 ? std::optional<std::size_t>(jump.opt_data) : std::nullopt;
    std::optional<std::size_t> marker;
    for (std::size_t i = 0; i < program.code.size(); ++i) {
        // A label marked twice resolves to its last marker.
        if (program.code[i].type == StackmachineInstruction::JumpTarget &&
            program.code[i].opt_data == jump.opt_data)
            marker = i;
    }
    return marker;
}

std::size_t widest(const std::vector<std::string>& texts) {
    std::size_t width = 0;
    for (const std::string& text : texts)
        width = std::max(width, text.size());
    return width;
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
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

void write_annotated(std::ostream& out, const LocatedCode& program, bool labels) {
    std::vector<std::string> texts;
    std::vector<std::string> indices;
    std::vector<std::string> places;
    for (std::size_t i = 0; i < program.code.size(); ++i) {
        texts.push_back(format_instruction(program.code[i]));
        indices.push_back(std::to_string(i));
        const SourcePosition at =
            i < program.positions.size() ? program.positions[i] : SourcePosition{};
        places.push_back(std::to_string(at.line) + ":" + std::to_string(at.column));
    }
    const std::size_t text_width = widest(texts);
    const std::size_t index_width = widest(indices);
    const std::size_t place_width = widest(places);
    std::string listing;
    for (std::size_t i = 0; i < program.code.size(); ++i) {
        std::string line =
            padded(texts[i], text_width) + "  # " +
            padded(std::string(index_width - indices[i].size(), ' ') + indices[i], index_width) +
            "  " + padded(places[i], place_width);
        if (const std::optional<std::size_t> to = jump_destination(program, i, labels)) {
            line += "  -> " + std::to_string(*to);
            if (*to >= program.code.size())
                line += " (end)";
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        listing += line;
        listing += '\n';
    }
    out << listing;
}

}  // namespace vmlab
