#include "compiler/pipeline.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "compiler/checks.h"
#include "compiler/hints.h"
#include "compiler/tree_walk.h"
#include "util/memory_advice.h"

namespace vmlab {

namespace {

// A use of a name before any `var` of it reads cell 0; the message tells a name that is never
// declared from one declared only later (it has a cell of its own once the code is made).
std::vector<Diagnostic> undeclared_warnings(const SyntaxTree& tree,
                                            const std::vector<const Variable*>& uses,
                                            const VariableMap& cells) {
    std::vector<Diagnostic> warnings;
    if (uses.empty())
        return warnings;
    std::vector<std::string_view> names;  // the declared names
    for (const auto& [name, cell] : cells) {
        if (cell != 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());  // the first of equally near names wins
    for (const Variable* use : uses) {
        const auto cell = cells.find(use->label);
        const bool later = cell != cells.end() && cell->second != 0;
        const std::string what =
            later ? "' is used before its declaration" : "' is used but never declared";
        Diagnostic warning{"'" + use->label + what, tree.position_of(use)};
        if (!later)
            add_declared_name_hint(warning, use->label, names, warning.position);
        warnings.push_back(std::move(warning));
    }
    return warnings;
}

}  // namespace

Compilation compile(std::string_view source, const CompileOptions& options) {
    Compilation result;
    SourceTokens tokens = tokenize_source(source);
    if (options.keep_tokens || tokens.error)
        result.tokens = spell_out(source, tokens);
    if (tokens.error) {
        result.error = tokens.error;
        return result;
    }
    if (!options.build_tree)
        return result;
    ParseResult parsed = parse_tokens(source, tokens);
    std::vector<SourceToken>().swap(tokens.tokens);  // the tree has what the code needs
    result.tree = std::move(parsed.tree);
    if (parsed.error) {
        result.error = parsed.error;
        return result;
    }
    if (!options.generate_code)
        return result;
    // `==` compiles its operands twice, so the code can grow exponentially with the text: the
    // limit is checked on the tree, before any code exists, and blamed on the construct that
    // passes it.
    CodeSize size;
    if (std::optional<NodeRef> culprit =
            first_oversized(*result.tree->root, options.max_bytecode, &size)) {
        result.error = Diagnostic{"program too large: its bytecode would exceed " +
                                      std::to_string(options.max_bytecode) + " instructions",
                                  span_of(*result.tree, *culprit).begin};
        result.code_limit = true;
        return result;
    }
    // The code and its line table are allocated once, at the size counted on the tree.
    LocatedCode& labelled = result.labelled;
    labelled.code.reserve(size.instructions + size.markers);
    expect_dense_use(labelled.code.data(), labelled.code.capacity() * sizeof(labelled.code[0]));
    if (options.line_table) {
        labelled.positions.reserve(size.instructions + size.markers);
        expect_dense_use(labelled.positions.data(),
                         labelled.positions.capacity() * sizeof(SourcePosition));
    }
    VariableMap variables;
    JumpTargetGenerator targets;
    std::vector<const Variable*> declarations;
    std::vector<const Variable*> undeclared;
    emit_into(*result.tree->root, variables, targets, labelled.code,
              {result.tree.get(), options.line_table ? &labelled.positions : nullptr, &declarations,
               &undeclared});
    result.warnings = undeclared_warnings(*result.tree, undeclared, variables);
    if (options.keep_labelled)
        result.bytecode = labelled;
    else
        result.bytecode = std::move(labelled);
    resolve_jumps(result.bytecode.code, options.line_table ? &result.bytecode.positions : nullptr);
    // The map started empty, so the cells were handed out 1, 2, ... in declaration order.
    result.variables.reserve(declarations.size());
    for (std::size_t i = 0; i < declarations.size(); ++i) {
        result.variables.push_back({declarations[i]->label, static_cast<int>(i + 1),
                                    result.tree->position_of(declarations[i])});
    }
    return result;
}

}  // namespace vmlab
