// What the stack-machine benchmarks share: compiling a source text, and counting outside the
// timed loop how many instructions the reference machine executes for it.
#pragma once

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "compiler/pipeline.h"
#include "vm/stackmachine/stackmachine.h"

namespace vmlab::bench {

inline std::vector<StackmachineInstruction> compile(const std::string& source) {
    Compilation compiled = vmlab::compile(source);
    if (compiled.error)
        throw std::runtime_error(compiled.error->message);
    return std::move(compiled.bytecode.code);
}

inline std::uint64_t executed_instructions(const std::vector<StackmachineInstruction>& program) {
    std::ostringstream out;
    stackmachine vm(&out);
    vm.set_program_text(program);
    std::uint64_t count = 0;
    vm.interpret(UINT64_MAX, [&](int, const StackmachineInstruction&) { ++count; });
    return count;
}

}  // namespace vmlab::bench
