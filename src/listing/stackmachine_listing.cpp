#include "listing/stackmachine_listing.h"

namespace vmlab {

std::string format_instruction(const StackmachineInstruction& instruction) {
    const StackmachineOpInfo* row = stackmachine_op_info(instruction.type);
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
