// The native tier's machine code as a listing: each instruction with its address, the bytecode
// index it stands for and that instruction's source place. Disassembled with Capstone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vm/jit/target/target.h"

namespace vmlab::cli {

struct DisassembledInstruction {
    std::uint64_t address;
    std::size_t offset;  // from the code's start
    int index;           // the bytecode index, -1 before the first mark (the prologue)
    std::string mnemonic;
    std::string operands;
};

// Empty when this build has no disassembler.
std::optional<std::vector<DisassembledInstruction>> disassemble(const void* code, std::size_t size,
                                                                const std::vector<CodeMark>& marks);

}  // namespace vmlab::cli
