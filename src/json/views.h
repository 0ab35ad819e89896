// The JSON form of every view of a compilation: tokens, tree, labelled code, bytecode, the
// variables' cells, warnings and the first error, each with its source positions. The server
// answers with these and the command line's --format=json prints them; docs/json.md describes
// the schema. Every function takes what one compile() returned, so that all users see one
// program the same way.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "compiler/pipeline.h"
#include "util/diagnostic.h"
#include "vm/stackmachine/stackmachine_instructionset.h"

namespace vmlab::json {

using nlohmann::json;

// {"line": L, "column": C}
json position_view(const SourcePosition& position);

// {"message": M, "line": L, "column": C, "notes": [...]}
json diagnostic_view(const Diagnostic& diagnostic);

// [{"kind": "Keyword", "text": "var", "line": 1, "column": 1}, ...]
json tokens_view(const Compilation& compilation);
// One entry of that list, for a writer that streams the list rather than build it.
json token_view(const TokenizeResult& tokens, std::size_t index);

// The tree as a flat list of nodes in preorder, the root first: {"kind", "label", "span",
// "parent", "children"}, where parent and children are indices in the list. Built without
// recursion and written without nesting, so that its size grows with the program's and not with
// its depth; null without a tree.
json tree_view(const Compilation& compilation);
// The nodes of that list handed to `each` one at a time, in its order, for a writer that
// streams the list: only one node's JSON exists at once.
void for_each_tree_node(const Compilation& compilation, const std::function<void(json)>& each);
// The same nodes made from the text of a program a statement at a time, without its tree: the
// memory of its largest statement and 8 bytes a statement. False, with nothing handed on,
// when the text does not parse.
bool for_each_tree_node_of_text(std::string_view text, const std::function<void(json)>& each);

// One entry per instruction: {"index", "op", "operand", "text", "line", "column"}.
json code_view(const std::vector<StackmachineInstruction>& code,
               const std::vector<SourcePosition>& positions);
// One entry of that list, for a writer that streams it.
json instruction_view(const std::vector<StackmachineInstruction>& code,
                      const std::vector<SourcePosition>& positions, std::size_t index);
json labelled_view(const Compilation& compilation);
json bytecode_view(const Compilation& compilation);

// [{"name", "cell", "line", "column"}, ...] in the order of their cells.
json variables_view(const Compilation& compilation);

// Every view at once, with "ok", "error" and "warnings".
json compilation_view(const Compilation& compilation);

}  // namespace vmlab::json
