// The bytecode of the stack machine: the instruction record, its opcodes, and the one table of
// opcode names and operand kinds that the assembler, the disassembler, the tracer and the
// documentation read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "vm/common/instruction_table.h"

namespace vmlab {

struct StackmachineInstruction {
    // Plain enumeration so that the opcodes read StackmachineInstruction::Push; the values are
    // part of the format and never change.
    enum Type : std::int32_t {
        Copy = 0,         // pushes a copy of the top (nothing on an empty stack)
        Over = 1,         // pushes a copy of the second (nothing when fewer than two)
        Push = 2,         // opt_data: value; pushes it
        Drop = 3,         // pops the top
        Swap = 4,         // exchanges top and second (nothing when fewer than two)
        Add = 5,          // second := second + top; pops the top
        Sub = 6,          // second := second - top; pops the top
        Load = 7,         // top := memory[top]
        Store = 8,        // memory[top] := second; pops both
        Jump = 9,         // opt_data: target index; continues there
        Jumpleq = 10,     // opt_data: target index; pops the top; jumps when it was <= 0
        JumpTarget = 11,  // opt_data: label; the code generator's marker, a no-op when run
        Halt = 12,        // stops the machine
        PrintInt = 13,    // pops the top and writes it in decimal to the output stream
    };

    Type type;
    int opt_data;

    // Operand-less form; opt_data is set to 0 so that a copied record never holds garbage.
    StackmachineInstruction(Type type) : type(type), opt_data(0) {}  // NOLINT: implicit by design
    StackmachineInstruction(Type type, int opt_data) : type(type), opt_data(opt_data) {}

    friend bool operator==(const StackmachineInstruction&,
                           const StackmachineInstruction&) = default;
};

// What the operand of an opcode means, for listings and messages.
enum class StackmachineOperand : std::uint8_t { None, Value, Target, Label };

// What the machine does with an instruction that finds fewer values than it takes.
enum class StackmachineShortStack : std::uint8_t {
    Faults,   // stops on STACK_POP_FROM_EMPTY
    Nothing,  // leaves the stack alone and goes on
};

// The stack effect is the one source for every analysis of stack depths.
struct StackmachineOpInfo {
    StackmachineInstruction::Type type;
    std::string_view mnemonic;
    StackmachineOperand operand;
    int pops;    // values the instruction takes from the stack (and needs there)
    int pushes;  // values it leaves in their place
    StackmachineShortStack when_short;
    std::string_view summary;  // what it does, in a sentence, for listings and the page
};

inline constexpr std::array<StackmachineOpInfo, 14> stackmachine_ops{{
    {StackmachineInstruction::Copy, "copy", StackmachineOperand::None, 1, 2,
     StackmachineShortStack::Nothing,
     "pushes a copy of the top value (nothing happens on an empty stack)"},
    {StackmachineInstruction::Over, "over", StackmachineOperand::None, 2, 3,
     StackmachineShortStack::Nothing,
     "pushes a copy of the value beneath the top (nothing happens with fewer than two)"},
    {StackmachineInstruction::Push, "push", StackmachineOperand::Value, 0, 1,
     StackmachineShortStack::Faults, "pushes its operand"},
    {StackmachineInstruction::Drop, "drop", StackmachineOperand::None, 1, 0,
     StackmachineShortStack::Faults, "pops the top value and forgets it"},
    {StackmachineInstruction::Swap, "swap", StackmachineOperand::None, 2, 2,
     StackmachineShortStack::Nothing,
     "exchanges the top two values (nothing happens with fewer than two)"},
    {StackmachineInstruction::Add, "add", StackmachineOperand::None, 2, 1,
     StackmachineShortStack::Faults, "pops the top two values and pushes their sum"},
    {StackmachineInstruction::Sub, "sub", StackmachineOperand::None, 2, 1,
     StackmachineShortStack::Faults,
     "pops the top two values and pushes the lower one minus the top"},
    {StackmachineInstruction::Load, "load", StackmachineOperand::None, 1, 1,
     StackmachineShortStack::Faults,
     "replaces the top value, an address, by the memory cell at that address"},
    {StackmachineInstruction::Store, "store", StackmachineOperand::None, 2, 0,
     StackmachineShortStack::Faults,
     "pops an address (the top) and a value (beneath it) and writes the value into that memory "
     "cell"},
    {StackmachineInstruction::Jump, "jump", StackmachineOperand::Target, 0, 0,
     StackmachineShortStack::Faults, "continues at the instruction its operand names"},
    {StackmachineInstruction::Jumpleq, "jumpleq", StackmachineOperand::Target, 1, 0,
     StackmachineShortStack::Faults,
     "pops the top value and continues at its operand's instruction when that value was 0 or less; "
     "otherwise goes on"},
    {StackmachineInstruction::JumpTarget, "jumptarget", StackmachineOperand::Label, 0, 0,
     StackmachineShortStack::Faults,
     "a label the code generator leaves for the jumps to name; does nothing when run, and jump "
     "resolution removes it"},
    {StackmachineInstruction::Halt, "halt", StackmachineOperand::None, 0, 0,
     StackmachineShortStack::Faults, "stops the machine"},
    {StackmachineInstruction::PrintInt, "printint", StackmachineOperand::None, 1, 0,
     StackmachineShortStack::Faults, "pops the top value and prints it in decimal"},
}};

constexpr bool stackmachine_table_is_ordered() {
    for (std::size_t i = 0; i < stackmachine_ops.size(); ++i) {
        if (static_cast<std::size_t>(stackmachine_ops[i].type) != i)
            return false;
    }
    return true;
}
static_assert(stackmachine_table_is_ordered(), "one row per opcode, in opcode order");

// The row of an opcode, or nullptr for a value outside the enumeration.
constexpr const StackmachineOpInfo* stackmachine_op_info(std::int32_t type) {
    return row_of_code(stackmachine_ops, type);
}

}  // namespace vmlab
