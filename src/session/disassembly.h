// The native tier's machine code as a listing: each instruction with its address, the bytecode
// index it stands for and that instruction's source place. Disassembled with Capstone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vm/jit/ir/passes/passes.h"
#include "vm/jit/jit_compiler.h"
#include "vm/jit/target/target.h"

namespace vmlab::session {

struct DisassembledInstruction {
    std::uint64_t address;
    std::size_t offset;  // from the code's start
    int index;           // the bytecode index, -1 before the first mark (the prologue)
    std::string mnemonic;
    std::string operands;
    std::string bytes;  // the encoding in hexadecimal, a space between bytes
};

// Empty when this build has no disassembler.
std::optional<std::vector<DisassembledInstruction>> disassemble(const void* code, std::size_t size,
                                                                const std::vector<CodeMark>& marks);

// The native tier's machine code for `program`, listed, or what stands in its way in words.
struct NativeListing {
    std::vector<DisassembledInstruction> code;
    std::string missing;    // empty when listed: no native tier, declined, no disassembler
    bool declined = false;  // the program's fault, not the build's
};
NativeListing native_listing(const std::vector<StackmachineInstruction>& program,
                             const JitLimits& limits, const PassOptions& passes);

// The words of a build without the native tier, and of a program it declines.
inline constexpr const char* no_native_tier = "this build has no native tier";
inline constexpr const char* native_declines =
    "the native tier declines this program (its stack depth is not fixed)";

}  // namespace vmlab::session
