// Translation of stack-machine bytecode into native code through a JitEmitter.
//
// The translator follows every path from the entry and records the stack depth each
// instruction is reached with; a program where some instruction is reached with two depths, or
// that gets deeper than depth_limit, is declined (the machine then runs it on the fast engine).
// With the depth known everywhere, every stack slot has a fixed place, every underflow is known
// in advance and compiles to a plain exit, and no run-time stack check is left.
//
// On top of that:
// - a push whose value the next instruction consumes (an add, a sub, a load or a store that no
//   jump enters) becomes an immediate operand or a constant address;
// - a sub followed by a jumpleq becomes one subtract-and-branch;
// - a branch that lands on the code generator's truth-value sequence (push 0 or 1, then a
//   jumpleq, perhaps behind a jump) goes straight to where that sequence would go;
// - when every load and store has a constant address, the most used cells live in registers
//   for the whole run, written back at every exit and before every print; a program with a
//   computed address keeps all its cells in memory, where the computed access can see them.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "vm/jit/jit_emitter.h"
#include "vm/stackmachine/stackmachine_instructionset.h"

namespace vmlab {

struct JitProgram {
    std::unique_ptr<JitCode> code;
    std::size_t stack_limit = 0;  // the deepest the stack gets on any path
};

// Deeper than this and a program is left to the interpreters.
constexpr std::size_t jit_depth_limit = std::size_t{1} << 20;

// Translates `program` for a run that starts at `entry` (inside the program) with `entry_depth`
// values on the stack; empty when the program is declined or the back end failed.
std::optional<JitProgram> translate_for_jit(const std::vector<StackmachineInstruction>& program,
                                            int entry, std::size_t entry_depth,
                                            JitEmitter& emitter);

}  // namespace vmlab
