// The instruction set of the two register machines (registermachine and
// inlined_registermachine): the one-record instruction, its operations, the faults, and the one
// table of mnemonics and operand kinds that parse, instruction_to_string, the disassembler, the
// strict assembler and the command line read. Both machines name these types through aliases,
// so a record parsed for one runs on the other.
//
// Assembly format, one command a line: the mnemonic (lower case, exactly as in the table), then
// its operands, each after exactly one space, read as std::stoi reads them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/diagnostic.h"
#include "vm/common/instruction_table.h"
#include "vm/common/memory_block.h"
#include "vm/common/run.h"

namespace vmlab {

namespace registermachine_isa {

// One byte, so that a record is 8 bytes. argument1 is called A, argument2 B below; a register
// operand names reg_a to reg_e by 0 to 4.
enum operation_type : char {
    COPY = 0,       // pushes a copy of the top (nothing on an empty stack)
    OVER = 1,       // pushes a copy of the second (nothing when fewer than two)
    PUSH = 2,       // A: value -128..127; pushes it
    DROP = 3,       // pops the top
    SWAP = 4,       // exchanges top and second (nothing when fewer than two)
    ADD = 5,        // second := second + top; pops the top
    SUB = 6,        // second := second - top; pops the top
    LOAD = 7,       // top := memory[top]
    STORE = 8,      // memory[top] := second; pops both
    JUMP = 9,       // A: target 0..127; continues there
    JUMPLEQ = 10,   // A: target 0..127; pops the top; jumps when it was <= 0
    R_CONST = 11,   // A: register, B: constant; R[A] := B
    R_ADD = 12,     // A, B: registers; R[A] := R[A] + R[B]
    R_SUB = 13,     // A, B: registers; R[A] := R[A] - R[B]
    R_LOAD = 14,    // A, B: registers; R[A] := memory[R[B]]
    R_STORE = 15,   // A, B: registers; memory[R[A]] := R[B]
    R_MOVE = 16,    // A, B: registers; R[A] := R[B]
    R_PUSH = 17,    // A: register; pushes R[A]
    R_JUMPGZ = 18,  // A: register, B: target; jumps when R[A] != 0 (negative values too)
    R_INC = 19,     // A: register; R[A] := R[A] + 1
    R_DEC = 20,     // A: register; R[A] := R[A] - 1
    HALT = 21,      // stops the machine
};

using exception = faults::exception;
using enum faults::exception;

// The all-zero record is COPY without operands: what an unknown or empty command parses as.
struct instruction {
    operation_type operation = COPY;
    signed char argument1 = 0;   // read sign-extended: -128..127
    unsigned int argument2 = 0;  // the 32-bit pattern of the operand

    friend bool operator==(const instruction&, const instruction&) = default;
};

inline constexpr unsigned int memory_size = machine_memory_cells;

// What an operand of an operation means; None where the operation takes no such operand.
enum class operand_kind : unsigned char {
    None,
    Register,    // 0..4
    Value,       // a value pushed, cut to one signed byte
    Target,      // an instruction index, cut to one signed byte
    Constant,    // any 32-bit int
    LongTarget,  // an instruction index held in 32 bits
};

struct op_info {
    operation_type operation;
    std::string_view mnemonic;
    operand_kind operand1;  // to argument1
    operand_kind operand2;  // to argument2
    // What it does, in words: the same as docs/machines.md says and the playground shows.
    std::string_view does;
};

inline constexpr std::array<op_info, 22> ops{{
    {COPY, "copy", operand_kind::None, operand_kind::None,
     "pushes a copy of the top (nothing on an empty stack)"},
    {OVER, "over", operand_kind::None, operand_kind::None,
     "pushes a copy of the second (nothing when fewer than two)"},
    {PUSH, "push", operand_kind::Value, operand_kind::None, "pushes V"},
    {DROP, "drop", operand_kind::None, operand_kind::None, "pops the top"},
    {SWAP, "swap", operand_kind::None, operand_kind::None,
     "exchanges the top and the second (nothing when fewer than two)"},
    {ADD, "add", operand_kind::None, operand_kind::None, "second := second + top; pops the top"},
    {SUB, "sub", operand_kind::None, operand_kind::None, "second := second − top; pops the top"},
    {LOAD, "load", operand_kind::None, operand_kind::None, "top := memory[top]"},
    {STORE, "store", operand_kind::None, operand_kind::None, "memory[top] := second; pops both"},
    {JUMP, "jump", operand_kind::Target, operand_kind::None, "continues at instruction T"},
    {JUMPLEQ, "jumpleq", operand_kind::Target, operand_kind::None,
     "pops the top; continues at T when it was 0 or negative"},
    {R_CONST, "r_const", operand_kind::Register, operand_kind::Constant, "R := C"},
    {R_ADD, "r_add", operand_kind::Register, operand_kind::Register, "R := R + S"},
    {R_SUB, "r_sub", operand_kind::Register, operand_kind::Register, "R := R − S"},
    {R_LOAD, "r_load", operand_kind::Register, operand_kind::Register, "R := memory[S]"},
    {R_STORE, "r_store", operand_kind::Register, operand_kind::Register, "memory[R] := S"},
    {R_MOVE, "r_move", operand_kind::Register, operand_kind::Register, "R := S"},
    {R_PUSH, "r_push", operand_kind::Register, operand_kind::None, "pushes R"},
    {R_JUMPGZ, "r_jumpgz", operand_kind::Register, operand_kind::LongTarget,
     "continues at instruction L when R is not 0 (negative values too)"},
    {R_INC, "r_inc", operand_kind::Register, operand_kind::None, "R := R + 1"},
    {R_DEC, "r_dec", operand_kind::Register, operand_kind::None, "R := R − 1"},
    {HALT, "halt", operand_kind::None, operand_kind::None, "stops the machine"},
}};

constexpr bool table_is_ordered() {
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (static_cast<std::size_t>(ops[i].operation) != i)
            return false;
    }
    return static_cast<std::size_t>(HALT) + 1 == ops.size();
}
static_assert(table_is_ordered(), "one row per operation, in operation order");
static_assert(sizeof(instruction) == 8, "a record is one byte, one byte and 32 bits, padded");

// The row of an operation, or nullptr for a value outside the enumeration.
constexpr const op_info* op_info_of(int operation) {
    if (operation < 0 || static_cast<std::size_t>(operation) >= ops.size())
        return nullptr;
    return &ops[static_cast<std::size_t>(operation)];
}

// The operation of a mnemonic, compared exactly and with case.
constexpr std::optional<operation_type> op_from_mnemonic(std::string_view mnemonic) {
    if (const auto* row = row_of_mnemonic(ops, mnemonic))
        return row->operation;
    return std::nullopt;
}

// True for the operations that can leave the stack deeper than they found it.
constexpr bool grows_stack(operation_type operation) {
    switch (operation) {
        case COPY:
        case OVER:
        case PUSH:
        case R_PUSH: return true;
        default: return false;
    }
}

constexpr int operand_count(const op_info& row) {
    return (row.operand1 != operand_kind::None ? 1 : 0) +
           (row.operand2 != operand_kind::None ? 1 : 0);
}

// One command to one record. An empty command and an unknown mnemonic give the all-zero record;
// a missing operand throws std::invalid_argument; std::stoi's exceptions for a bad operand pass
// through. Operands beyond those the mnemonic takes are not read.
instruction parse(std::string instruction_text);

// The mnemonic alone; "unknown" for a value outside the enumeration.
std::string instruction_to_string(instruction instr);

// The command that parse reads back into the same record, e.g. "r_jumpgz 0 1".
std::string disassemble(instruction instr);

}  // namespace registermachine_isa

}  // namespace vmlab
