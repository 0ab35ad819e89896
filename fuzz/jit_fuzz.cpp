// Runs fuzzer-made bytecode on the reference machine and on the native tier and stops on the
// first difference in output, end state, stack or memory.
//
// The first byte chooses the program: even, a generated source program (the seed from the
// next four bytes), compiled; odd, a listing decoded from the rest, three bytes an
// instruction (opcode, then a 16-bit operand), at most 64 of them. Listings may loop for
// ever: the reference runs a bounded number of steps first and the native tier only runs what
// the reference finished.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <random>

#include "compiler/compiler.h"
#include "compiler/frontend.h"
#include "support/engine_comparison.h"
#include "support/program_generator.h"

namespace {

using vmlab::StackmachineInstruction;

constexpr std::size_t max_instructions = 64;
constexpr std::uint64_t max_steps = 100000;

std::uint32_t read_u32(const std::uint8_t* data) {
    return static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
           static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
}

// Small operands are the interesting ones (addresses, targets, truth values); a few fixed
// values reach the edges of memory and of the integers. A jump never targets the most
// negative int: the reference's step-counted loop overflows its counter on it.
int operand(StackmachineInstruction::Type type, std::uint16_t raw) {
    const bool jump =
        type == StackmachineInstruction::Jump || type == StackmachineInstruction::Jumpleq;
    switch (raw >> 12) {
        case 15:
            return (raw & 8) != 0 ? std::numeric_limits<int>::min() + (raw & 7) + (jump ? 1 : 0)
                                  : std::numeric_limits<int>::max() - (raw & 7);
        case 14: return 99999998 + (raw & 3);
        default: return static_cast<int>(raw % 80) - 8;
    }
}

vmlab::Bytecode decode_listing(const std::uint8_t* data, std::size_t size) {
    vmlab::Bytecode program;
    for (std::size_t at = 0; at + 3 <= size && program.size() < max_instructions; at += 3) {
        const auto type = static_cast<StackmachineInstruction::Type>(data[at] % 15);
        const auto raw = static_cast<std::uint16_t>(data[at + 1] | data[at + 2] << 8);
        program.emplace_back(type, operand(type, raw));
    }
    return program;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static vmlab::EngineComparison machines(vmlab::Engine::Jit);
    vmlab::Bytecode program;
    if (data[0] % 2 == 0) {
        if (size < 5)
            return 0;
        std::mt19937 random(read_u32(data + 1));
        const std::string source = vmlab::generate_source(random);
        program = vmlab::emit(vmlab::parse_source(source).tree->root);
    } else {
        program = decode_listing(data + 1, size - 1);
    }
    const auto difference = machines.compare({program}, max_steps);
    if (difference && !difference->empty()) {
        std::cerr << "machines differ: " << *difference << "\n" << vmlab::listing(program);
        std::abort();
    }
    return 0;
}
