// The syntax tree as text: one node a line, indented two spaces per level of depth, each line
// the node's kind and, for the kinds that carry one, its literal or variable name
// ("Literal 3", "VariableValue x", "Assignment x"). The statements of a program stand at depth
// 0; the statements of an if or while body stand one level below it, after its condition.
#pragma once

#include <string>

#include "compiler/ast.h"

namespace vmlab {

std::string dump_tree(const StatementList& program);

}  // namespace vmlab
