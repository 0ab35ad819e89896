// Runs fuzzer-made bytecode (see engine_program) on the reference machine and on the native tier
// and stops on the first difference in output, end state, stack or memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "support.h"
#include "support/engine_comparison.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto program = vmlab::fuzz::engine_program(data, size);
    if (!program)
        return 0;
    static vmlab::EngineComparison machines(vmlab::Engine::Jit);
    const auto difference = machines.compare({*program}, vmlab::fuzz::engine_steps);
    if (difference && !difference->empty()) {
        std::cerr << "machines differ: " << *difference << "\n" << vmlab::listing(*program);
        std::abort();
    }
    return 0;
}
