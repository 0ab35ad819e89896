#include "listing/stackmachine_listing.h"

#include <charconv>
#include <ostream>

#include "vm/common/instruction_table.h"

namespace vmlab {

namespace {

// Appends one line of the listing to `text`, with no string of its own.
void append_line(std::string& text, const StackmachineInstruction& instruction) {
    const StackmachineOpInfo* row = row_of_code(stackmachine_ops, instruction.type);
    if (row == nullptr) {
        text += "unknown\n";
        return;
    }
    text += row->mnemonic;
    if (row->operand != StackmachineOperand::None) {
        char digits[16];
        const auto written = std::to_chars(digits, digits + sizeof digits, instruction.opt_data);
        text += ' ';
        text.append(digits, written.ptr);
    }
    text += '\n';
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
    for (const StackmachineInstruction& instruction : program)
        append_line(text, instruction);
    return text;
}

void write_listing(std::ostream& out, const std::vector<StackmachineInstruction>& program) {
    constexpr std::size_t chunk = 1 << 16;
    std::string text;
    text.reserve(chunk + 32);
    for (const StackmachineInstruction& instruction : program) {
        append_line(text, instruction);
        if (text.size() >= chunk) {
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            text.clear();
        }
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace vmlab
