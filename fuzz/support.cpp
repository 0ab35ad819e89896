/*
 * Turns fuzzer bytes into stack machine programs and runs programs on a machine the caller keeps.
 * engine_program reads the bytes either as an instruction listing or as the seed of a generated
 * source text, which it compiles. run_verified works out the expected stack depths first and
 * compares them with the live stack before each step, while run_unverified passes a callback that
 * does nothing.
 */
#include "support.h"

#include <limits>
#include <random>
#include <string>

#include "analysis/verify.h"
#include "compiler/compiler.h"
#include "compiler/frontend.h"
#include "support/program_generator.h"

namespace vmlab::fuzz {

namespace {

constexpr std::size_t max_instructions = 64;

// Takes the lowest byte first whatever the host's byte order, so 01 02 00 00 gives 513 everywhere.
// The caller must have made sure of four readable bytes.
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
            // Bit 3 picks the end of the int range and the low three bits the distance from it:
            // 0xF00A gives the minimum plus 2 (plus 3 for a jump), 0xF003 the maximum minus 3.
            return (raw & 8) != 0 ? std::numeric_limits<int>::min() + (raw & 7) + (jump ? 1 : 0)
                                  : std::numeric_limits<int>::max() - (raw & 7);
        case 14: return 99999998 + (raw & 3);
        // Gives -8 to 71, so jump targets fall inside a listing of up to 64 instructions and also
        // just outside it on both sides; raw 100 gives 12.
        default: return static_cast<int>(raw % 80) - 8;
    }
}

std::vector<StackmachineInstruction> decode_listing(const std::uint8_t* data, std::size_t size) {
    std::vector<StackmachineInstruction> program;
    for (std::size_t at = 0; at + 3 <= size && program.size() < max_instructions; at += 3) {
        const auto type = static_cast<StackmachineInstruction::Type>(data[at] % 15);
        const auto raw = static_cast<std::uint16_t>(data[at + 1] | data[at + 2] << 8);
        program.emplace_back(type, operand(type, raw));
    }
    return program;
}

}  // namespace

std::optional<std::vector<StackmachineInstruction>> engine_program(const std::uint8_t* data,
                                                                   std::size_t size) {
    if (size < 1)
        return std::nullopt;
    if (data[0] % 2 != 0)
        return decode_listing(data + 1, size - 1);
    if (size < 5)
        return std::nullopt;
    std::mt19937 random(read_u32(data + 1));
    return emit(parse_source(generate_source(random)).tree->root);
}

void run_verified(ReusedStackmachine& runner, const std::vector<StackmachineInstruction>& program) {
    const std::vector<int> depths = stack_depths(program);
    const bool limited = runner.run(program, [&depths](const stackmachine& machine) {
        const int expected = depths[static_cast<std::size_t>(machine.instruction_counter)];
        check(expected >= 0, "a verified program ran an instruction the analysis never reached",
              std::to_string(machine.instruction_counter));
        check(machine.vm_stack.size() == static_cast<std::size_t>(expected),
              "stack depth differs from the verifier's",
              "at " + std::to_string(machine.instruction_counter) + ": " +
                  std::to_string(machine.vm_stack.size()) + " vs " + std::to_string(expected));
    });
    const stackmachine& machine = runner.machine();
    check(!machine.exception_set || machine.exception_type != stackmachine::STACK_POP_FROM_EMPTY,
          "a verified program faulted on an empty stack");
    // A run cut off by the step limit or stopped by an exception may rightly leave values behind,
    // so only one that finished is held to an empty stack.
    if (!limited && !machine.exception_set)
        check(machine.vm_stack.empty(), "a verified program ended with values on the stack");
}

void run_unverified(ReusedStackmachine& runner,
                    const std::vector<StackmachineInstruction>& program) {
    runner.run(program, [](const stackmachine&) {});
}

}  // namespace vmlab::fuzz
