// Runs fuzzer-made bytecode (see engine_program) on the reference machine and on the fast engine
// (under both dispatches) and stops on the first difference in output, end state, stack or memory.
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
    static vmlab::EngineComparison engines;
    for (const auto how : {vmlab::fast_stackmachine::dispatch::threaded,
                           vmlab::fast_stackmachine::dispatch::switched}) {
        const auto difference = engines.compare({*program}, vmlab::fuzz::engine_steps, {how, {}});
        if (difference && !difference->empty()) {
            std::cerr << "engines differ: " << *difference << "\n" << vmlab::listing(*program);
            std::abort();
        }
    }
    return 0;
}
