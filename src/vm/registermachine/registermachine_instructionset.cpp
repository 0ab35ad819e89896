/*
 * Turns one line of assembly into an instruction record and back into text. Both directions read
 * the same operation table, which says how many operands a mnemonic takes and which record field
 * holds each.
 */
#include "vm/registermachine/registermachine_instructionset.h"

#include <stdexcept>

#include "util/stringops.h"

namespace vmlab {

namespace registermachine_isa {

using K = operand_kind;

// The first operand is cut to a signed byte, so "push 200" gives argument1 = 200 - 256 = -56.
instruction parse(std::string instruction_text) {
    const std::vector<std::string> words = split(std::move(instruction_text), " ");
    instruction result;
    if (words.empty())
        return result;
    const std::optional<operation_type> operation = op_from_mnemonic(words[0]);
    if (!operation)
        return result;
    const op_info& row = ops[static_cast<std::size_t>(*operation)];
    // words[0] is the mnemonic, so the count must exceed the operands: "r_const 0" has 2 words for
    // 2 operands and throws.
    if (words.size() <= static_cast<std::size_t>(operand_count(row))) {
        throw std::invalid_argument("missing operand");
    }
    result.operation = *operation;
    // Only the low 8 bits of the first operand are kept, the second keeps its bit pattern;
    // both conversions are modular.
    if (row.operand1 != K::None)
        result.argument1 = static_cast<signed char>(std::stoi(words[1]));
    if (row.operand2 != K::None)
        result.argument2 = static_cast<unsigned int>(std::stoi(words[2]));
    return result;
}

std::string instruction_to_string(instruction instr) {
    const op_info* row = op_info_of(instr.operation);
    return row != nullptr ? std::string(row->mnemonic) : std::string("unknown");
}

// An operand the table does not list for the operation is left out even when its field is not 0.
// "unknown" is no mnemonic, so parse would read it as the all-zero record.
std::string disassemble(instruction instr) {
    const op_info* row = op_info_of(instr.operation);
    if (row == nullptr)
        return "unknown";
    std::string text(row->mnemonic);
    if (row->operand1 != K::None)
        text += ' ' + std::to_string(int{instr.argument1});
    // Printed signed, as std::stoi reads it back.
    if (row->operand2 != K::None)
        text += ' ' + std::to_string(static_cast<int>(instr.argument2));
    return text;
}

}  // namespace registermachine_isa

}  // namespace vmlab
