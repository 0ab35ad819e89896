// Runs fuzzer-made bytecode (see engine_program) on the reference machine and on the native tier
// and stops on the first difference in output, end state, stack or memory: once without limits,
// and once under a step budget and a stack limit taken from the input, where the tier's counted
// code must stop at the reference's step in the reference's state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "support.h"
#include "support/engine_comparison.h"

namespace {

// Limits the input decides but no byte of the program is spent on: a budget up to a few
// thousand steps (so a listing that loops for ever stops), and now and then a stack limit.
vmlab::run_limits limits_from(const std::uint8_t* data, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t index = 0; index < size; ++index)
        hash = (hash ^ data[index]) * 16777619u;
    vmlab::run_limits limits;
    limits.max_steps = hash % 4096;
    if ((hash >> 12) % 4 == 0)
        limits.max_stack = (hash >> 14) % 8;
    return limits;
}

void fail(const std::string& difference,
          const std::vector<vmlab::StackmachineInstruction>& program) {
    std::cerr << "machines differ: " << difference << "\n" << vmlab::listing(program);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto program = vmlab::fuzz::engine_program(data, size);
    if (!program)
        return 0;
    static vmlab::EngineComparison machines(vmlab::Engine::Jit);
    const auto difference = machines.compare({*program}, vmlab::fuzz::engine_steps);
    if (difference && !difference->empty())
        fail(*difference, *program);
    const std::string limited = machines.compare_limited(*program, limits_from(data, size));
    if (!limited.empty())
        fail(limited, *program);
    return 0;
}
