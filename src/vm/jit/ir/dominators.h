// The dominator tree of the IR's blocks (Cooper, Harvey and Kennedy's iterative algorithm over
// the reverse postorder).
#pragma once

#include <vector>

#include "vm/jit/ir/ir.h"

namespace vmlab {

struct Dominators {
    std::vector<int> order;  // reverse postorder
    std::vector<int> idom;   // of each block, -1 for the entry and unreached blocks
    std::vector<std::vector<int>> children;
};

Dominators find_dominators(const IrFunction& function);

}  // namespace vmlab
