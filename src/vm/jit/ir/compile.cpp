/*
 * Chains the stages that turn a stack machine program into native code: build_ir lifts it and runs
 * the passes, and compile_for_target carries the result through register allocation and
 * instruction selection. A stage that declines or fails ends the chain with an empty optional.
 */
#include "vm/jit/ir/compile.h"

#include "vm/jit/ir/instruction_selection.h"
#include "vm/jit/ir/lift.h"

namespace vmlab {

std::optional<IrFunction> build_ir(const std::vector<StackmachineInstruction>& program, int entry,
                                   std::size_t entry_depth, const JitLimits& limits,
                                   const PassOptions& options) {
    if (program.size() > max_jit_translation || entry_depth > jit_depth_limit)
        return std::nullopt;
    std::optional<IrFunction> function =
        lift(program, entry, entry_depth, {limits.count_steps, limits.max_stack});
    // deepest is known after lifting; the test before it covers just the entry depth.
    if (!function || function->deepest > jit_depth_limit)
        return std::nullopt;
    if (!run_passes(*function, options))
        return std::nullopt;
    return function;
}

std::optional<JitProgram> compile_for_target(const std::vector<StackmachineInstruction>& program,
                                             int entry, std::size_t entry_depth, Target& target,
                                             const JitLimits& limits, const PassOptions& options) {
    // A stop_after from the caller would leave the passes half run, so code is made from a copy
    // without it.
    PassOptions every = options;
    every.stop_after.clear();
    std::optional<IrFunction> function = build_ir(program, entry, entry_depth, limits, every);
    if (!function)
        return std::nullopt;
    const Allocation allocation = allocate_registers(*function, target);
    select_instructions(*function, allocation, target);
    JitProgram result;
    result.code = target.finish();
    result.stack_limit = function->deepest;
    if (!result.code)
        return std::nullopt;
    return result;
}

}  // namespace vmlab
