// Instruction selection: the allocated IR in the target's primitives (target.h). Every value is
// one primitive on the places of its arguments (constants as immediates); the phis of a block
// become moves on each edge into it (in a stub of its own for a branch's way that needs them),
// ordered so that no move overwrites a place another still reads (a cycle goes through a frame
// slot); exits write the stack homes and the changed cells and leave.
#pragma once

#include "vm/jit/ir/ir.h"
#include "vm/jit/ir/regalloc.h"
#include "vm/jit/target/target.h"

namespace vmlab {

void select_instructions(const IrFunction& function, const Allocation& allocation, Target& target);

}  // namespace vmlab
