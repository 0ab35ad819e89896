// The one table of the byte-sized machine's operations: code, mnemonic and what the high four
// bits mean. parse, instruction_to_string, the strict assembler and the command line read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vm/bytesized-instructions/small-instructions-stackmachine.h"
#include "vm/common/instruction_table.h"

namespace vmlab {

enum class SiOperand : std::uint8_t {
    None,           // high bits 0
    ConstantIndex,  // one operand, its low four bits in the high bits
    Registers,      // two operands: target register in bits 6-7, source in bits 4-5
    Target,         // one operand, the jump target's low four bits in the high bits
};

struct SiOpInfo {
    si_stackmachine::operation_type operation;
    std::string_view mnemonic;
    SiOperand operand;
    // What it does, in words: the same as docs/machines.md says and the playground shows.
    std::string_view does;
};

// In code order, which is also the order in which parse compares the mnemonics.
inline constexpr std::array<SiOpInfo, 12> si_ops{{
    {si_stackmachine::CONST, "const", SiOperand::ConstantIndex, "r1 := constant I (I from 0 to 9)"},
    {si_stackmachine::ADD, "add", SiOperand::None, "r1 := r1 + r2"},
    {si_stackmachine::SUB, "sub", SiOperand::None, "r1 := r1 − r2"},
    {si_stackmachine::LOAD, "load", SiOperand::None, "r1 := memory[r2]"},
    {si_stackmachine::STORE, "store", SiOperand::None, "memory[r2] := r1"},
    {si_stackmachine::SWAP, "swap", SiOperand::None, "exchanges r1 and r2"},
    {si_stackmachine::MOVE, "move", SiOperand::Registers,
     "register T := register S (0 to 3 name r1 to r4)"},
    {si_stackmachine::TEST, "test", SiOperand::None, "test_result := r1"},
    {si_stackmachine::JUMPGZ, "jumpgz", SiOperand::Target,
     "continues at instruction J (0 to 15) when test_result is not 0, negative included"},
    {si_stackmachine::INC, "inc", SiOperand::None, "r1 := r1 + 1"},
    {si_stackmachine::DEC, "dec", SiOperand::None, "r1 := r1 − 1"},
    {si_stackmachine::HALT, "halt", SiOperand::None, "stops the machine"},
}};

constexpr bool si_table_is_ordered() {
    for (std::size_t i = 0; i < si_ops.size(); ++i) {
        if (static_cast<std::size_t>(si_ops[i].operation) != i)
            return false;
    }
    return si_ops.back().operation == si_stackmachine::HALT;
}
static_assert(si_table_is_ordered(), "one row per operation, in code order");

// Number of operands a mnemonic of this kind takes in the text.
constexpr int si_operand_count(SiOperand kind) {
    switch (kind) {
        case SiOperand::None: return 0;
        case SiOperand::ConstantIndex:
        case SiOperand::Target: return 1;
        case SiOperand::Registers: return 2;
    }
    return 0;
}

// The row of the operation in a byte's low four bits, or nullptr for 12 to 15.
constexpr const SiOpInfo* si_op_info(si_stackmachine::instruction instr) {
    return row_of_code(si_ops, instr.operation & 0x0Fu);
}

// The row of an exact, case-sensitive mnemonic, or nullptr.
constexpr const SiOpInfo* si_op_from_mnemonic(std::string_view mnemonic) {
    return row_of_mnemonic(si_ops, mnemonic);
}

// The byte of an operation and its text operands, every shift kept to 8 bits. With registers
// from 0 to 3 a move puts the target in bits 6-7 and the source in bits 4-5; larger numbers
// spill into the neighbouring bits, as the OR of the shifted bytes gives.
constexpr si_stackmachine::instruction si_encode(const SiOpInfo& op, int first = 0,
                                                 int second = 0) {
    const unsigned code = op.operation;
    unsigned byte = code;
    switch (op.operand) {
        case SiOperand::None: break;
        case SiOperand::ConstantIndex:
        case SiOperand::Target: byte = code | ((static_cast<unsigned>(first) & 0xFFu) << 4); break;
        case SiOperand::Registers:
            byte = ((static_cast<unsigned>(first) & 0xFFu) << 6) | code |
                   ((static_cast<unsigned>(second) & 0xFFu) << 4);
            break;
    }
    return {static_cast<si_stackmachine::operation_type>(byte & 0xFFu)};
}

}  // namespace vmlab
