#include "listing/stackmachine_listing.h"

#include "vm/common/instruction_table.h"

namespace vmlab {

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

}  // namespace vmlab
