// Register allocation over every value of the IR: linear scan (one interval a value, from its
// definition to its last use in the layout's order, loops included whole), weighted by loop
// depth. A value live across a print takes a register the call preserves where one is free,
// and is otherwise saved around the print. Where no register is
// free, the value with the least weight (its uses, each weighing eight times more a loop deeper)
// among the one to place and those holding a suitable register lives in a frame slot instead.
// Constants take no place: instruction selection writes them as immediates.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vm/jit/ir/ir.h"
#include "vm/jit/target/target.h"

namespace vmlab {

struct Allocation {
    std::vector<Operand> place;  // of each value: a register, a frame slot, or none (unused)
    int frame_slots = 0;         // the spill slots and the one a cycle of moves goes through
    int cycle_slot = 0;
    // Of each print, the registers to save around it (in frame slots from save_base on).
    std::vector<std::pair<IrValueId, std::vector<Operand>>> saves;
    int save_base = 0;
};

Allocation allocate_registers(const IrFunction& function, const Target& target);

}  // namespace vmlab
