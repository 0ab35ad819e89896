// The syntax tree as text: one node a line, indented two spaces per level of depth, each line
// the node's kind and, for the kinds that carry one, its literal or variable name
// ("Literal 3", "VariableValue x", "Assignment x"). The statements of a program stand at depth
// 0; the statements of an if or while body stand one level below it, after its condition.
// Past 32 levels the indentation stays at 64 spaces and the line starts with its depth,
// "[depth 33] If", so that the listing grows in proportion to the tree however deep it is.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "compiler/ast.h"

namespace vmlab {

// Writes the listing as it goes, so that a large tree never has its text in memory at once.
void dump_tree(std::ostream& out, const StatementList& program);
std::string dump_tree(const StatementList& program);
// The same listing of a program's text, made a statement at a time (StatementParser) without
// its tree, in the memory of its largest statement however deep it nests. False when the text
// does not parse (the listing then stops where the error is: check the text first).
bool dump_program(std::ostream& out, std::string_view text);

}  // namespace vmlab
