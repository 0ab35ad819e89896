// The code generator's one walk, shared by its entry points (compiler.h): appends the labelled
// code of any construct to `code`.
#pragma once

#include <vector>

#include "compiler/compiler.h"
#include "compiler/tree_walk.h"

namespace vmlab {

void emit_node(NodeRef node, VariableMap& variable_map, JumpTargetGenerator& jump_target_generator,
               std::vector<StackmachineInstruction>& code, const EmitTrace& trace);

}  // namespace vmlab
