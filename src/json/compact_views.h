// The views of a compilation in columns, for a page that shows large programs: one list per
// field instead of one record per entry, names of kinds and operations given once in a table,
// and nothing a reader can work out from the rest (a node's children from the parents, an
// instruction's text from its operation and operand, each entry's index from its place).
// docs/json.md describes the form; expanding it gives compilation_view's records again.
#pragma once

#include <nlohmann/json.hpp>

#include "compiler/pipeline.h"

namespace vmlab::json {

using nlohmann::json;

// Which views an answer holds; one left out is absent from it (a view that is there but empty,
// as the tree after an illegal character, is null or an empty list as in the full form).
struct ViewChoice {
    bool tokens = true;
    bool tree = true;
    bool labelled = true;
    bool bytecode = true;
    bool variables = true;
};

// {"ok", "error", "warnings", "encoding": "columns", and the chosen views}:
//   tokens   {"kinds": [names], "kind": [i], "text": [t], "line": [l], "column": [c]}
//   tree     {"kinds": [names], "kind": [i], "label": [s], "parent": [p | null],
//             "span": [line, column, end_line, end_column, ...] (four numbers a node)}
//   labelled, bytecode
//            {"ops": [mnemonics], "op": [i], "operand": [n | null], "line": [l], "column": [c]}
//   variables as in the full form.
json columns_compilation_view(const Compilation& compilation, const ViewChoice& choice = {});

// The full form with only the chosen views.
json chosen_compilation_view(const Compilation& compilation, const ViewChoice& choice);

}  // namespace vmlab::json
