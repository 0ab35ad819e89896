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
    // What it does, in words: the same as docs/machines.md says and the playground shows.
    std::string_view does;
};

inline constexpr std::array<StackmachineOpInfo, 14> stackmachine_ops{{
    {StackmachineInstruction::Copy, "copy", StackmachineOperand::None, 1, 2,
     StackmachineShortStack::Nothing, "pushes a copy of the top"},
    {StackmachineInstruction::Over, "over", StackmachineOperand::None, 2, 3,
     StackmachineShortStack::Nothing, "pushes a copy of the second"},
    {StackmachineInstruction::Push, "push", StackmachineOperand::Value, 0, 1,
     StackmachineShortStack::Faults, "pushes V (any 32-bit value)"},
    {StackmachineInstruction::Drop, "drop", StackmachineOperand::None, 1, 0,
     StackmachineShortStack::Faults, "pops the top"},
    {StackmachineInstruction::Swap, "swap", StackmachineOperand::None, 2, 2,
     StackmachineShortStack::Nothing, "exchanges the top and the second"},
    {StackmachineInstruction::Add, "add", StackmachineOperand::None, 2, 1,
     StackmachineShortStack::Faults, "second := second + top; pops the top"},
    {StackmachineInstruction::Sub, "sub", StackmachineOperand::None, 2, 1,
     StackmachineShortStack::Faults, "second := second − top; pops the top"},
    {StackmachineInstruction::Load, "load", StackmachineOperand::None, 1, 1,
     StackmachineShortStack::Faults, "top := memory[top]"},
    {StackmachineInstruction::Store, "store", StackmachineOperand::None, 2, 0,
     StackmachineShortStack::Faults, "memory[top] := second; pops both"},
    {StackmachineInstruction::Jump, "jump", StackmachineOperand::Target, 0, 0,
     StackmachineShortStack::Faults, "continues at instruction T"},
    {StackmachineInstruction::Jumpleq, "jumpleq", StackmachineOperand::Target, 1, 0,
     StackmachineShortStack::Faults, "pops the top; continues at T when it was 0 or negative"},
    {StackmachineInstruction::JumpTarget, "jumptarget", StackmachineOperand::Label, 0, 0,
     StackmachineShortStack::Faults,
     "marks label L for the jumps of unresolved code; does nothing when run"},
    {StackmachineInstruction::Halt, "halt", StackmachineOperand::None, 0, 0,
     StackmachineShortStack::Faults, "stops the machine"},
    {StackmachineInstruction::PrintInt, "printint", StackmachineOperand::None, 1, 0,
     StackmachineShortStack::Faults, "pops the top and writes it in decimal, with no separator"},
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
