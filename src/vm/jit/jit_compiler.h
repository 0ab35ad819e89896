// Translation of stack-machine bytecode into native code through a JitEmitter.
//
// The translator takes the stack depth each instruction is reached with from the walk the
// verifier and the fast engine use (stack_flow.h); a program where some instruction is reached
// with two depths, or that gets deeper than depth_limit, is declined (the machine then runs it
// on the fast engine).
// With the depth known everywhere, every stack slot has a fixed place, every underflow is known
// in advance and compiles to a plain exit, and no run-time stack check is left.
//
// On top of that:
// - a push whose value the next instruction consumes (an add, a sub, a load or a store that no
//   jump enters) becomes an immediate operand or a constant address, and a constant cell that
//   an add or sub reads becomes its operand;
// - the code generator's statement and test shapes on constant cells (c = a + k, c = a - b, a
//   test of a against k, of k against a, of a against b) become one operation or one
//   subtract-and-branch, as does any sub followed by a jumpleq; the test stays the sign of the
//   wrapped difference, never a signed compare;
// - a branch that lands on the code generator's truth-value sequence (push 0 or 1, then a
//   jumpleq, perhaps behind a jump) goes straight to where that sequence would go, and a
//   branch over a jump is turned round;
// - the cells used most (a use in a loop weighing eight times one outside) live in registers
//   for the whole run, written back at every exit, before every print and before every load
//   or store with a computed address, and read again after such a store, which may have
//   written one of them; where every cell the code touches fits and no address is computed,
//   the back end is told so, and may then keep a cell where it kept the memory's base.
//
// Under limits (JitLimits) the code stops where the reference's step-counted loop would stop,
// and just before: it looks at the step count only at checkpoints (the run's start and every
// loop's head), each leaving with JitEnd::settle there when fewer steps are left than the most
// that control can take to the next checkpoint; between them the count is kept less a potential
// of where control is, so that only the ways whose steps differ from the loop's way round adjust
// it. Counted code is laid out as the code without a count is (tests decided on the way skipped,
// truth-value copies, loops rotated), each way paying the steps of the bytecode it stands for and
// making the check of every loop head it passes. An instruction that takes the stack past the limit
// is never run but left with JitEnd::settle. The caller finishes on the step-counted loop, which
// then has less than the way from one checkpoint to the next to go.
#pragma once

#include <cstddef>
#include <limits>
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

struct JitLimits {
    bool count_steps = false;                                         // keep JitContext::steps
    std::size_t max_stack = std::numeric_limits<std::size_t>::max();  // none
};

// The longest program translated to machine code. The translation and its code cost a few
// hundred bytes an instruction at their peak, so a longer program is declined and runs on the
// fast engine (or, longer still, the reference loop), with the same behaviour, so that a run
// stays within the command line's memory bound.
inline constexpr std::size_t max_jit_translation = std::size_t{1} << 21;

// Translates `program` for a run that starts at `entry` (inside the program) with `entry_depth`
// values on the stack; empty when the program is declined or the back end failed.
// A program longer than max_jit_translation is declined.
std::optional<JitProgram> translate_for_jit(const std::vector<StackmachineInstruction>& program,
                                            int entry, std::size_t entry_depth, JitEmitter& emitter,
                                            const JitLimits& limits = {});

}  // namespace vmlab
