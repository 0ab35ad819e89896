// The native tier's pipeline: lift the bytecode into the IR, run the passes, allocate
// registers, select the target's primitives. What jit_stackmachine runs, and what the views
// show stage by stage.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "vm/jit/ir/ir.h"
#include "vm/jit/ir/passes/passes.h"
#include "vm/jit/ir/regalloc.h"
#include "vm/jit/jit_compiler.h"
#include "vm/jit/target/target.h"

namespace vmlab {

// The IR after the passes (up to options.stop_after), or nothing when the program is declined.
std::optional<IrFunction> build_ir(const std::vector<StackmachineInstruction>& program, int entry,
                                   std::size_t entry_depth, const JitLimits& limits,
                                   const PassOptions& options);

// The code for `target`; nothing when declined or when the target failed.
std::optional<JitProgram> compile_for_target(const std::vector<StackmachineInstruction>& program,
                                             int entry, std::size_t entry_depth, Target& target,
                                             const JitLimits& limits = {},
                                             const PassOptions& options = {});

}  // namespace vmlab
