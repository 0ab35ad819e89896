#include "compiler/pipeline.h"

#include <string_view>
#include <unordered_set>

#include "compiler/tree_walk.h"

namespace vmlab {

namespace {

// A use of a name before any `var` of it reads cell 0; the message tells a name that is never
// declared from one declared only later.
std::vector<Diagnostic> undeclared_warnings(const SyntaxTree& tree) {
    std::vector<Diagnostic> warnings;
    const std::vector<const Variable*> uses = undeclared_uses(*tree.root);
    if (uses.empty())
        return warnings;
    std::unordered_set<std::string_view> declared;  // names held by the tree
    walk_tree(
        tree.root,
        [&](NodeRef ref, int) {
            if (ref.kind == NodeRef::Statement && ref.statement().type == Statement::Declaration)
                declared.insert(ref.statement().data.variable->label);
            return ref.kind == NodeRef::List || ref.kind == NodeRef::Statement;
        },
        [](NodeRef) {});
    for (const Variable* use : uses) {
        const std::string what = declared.contains(use->label) ? "' is used before its declaration"
                                                               : "' is used but never declared";
        warnings.push_back({"'" + use->label + what, tree.position_of(use)});
    }
    return warnings;
}

}  // namespace

Compilation compile(std::string_view source, const CompileOptions& options) {
    Compilation result;
    result.tokens = tokenize_checked(source);
    if (result.tokens.error) {
        result.error = result.tokens.error;
        return result;
    }
    if (!options.build_tree)
        return result;
    ParseResult parsed =
        parse_checked(result.tokens.tokens, result.tokens.positions, result.tokens.end);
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
    if (std::optional<NodeRef> culprit =
            first_oversized(*result.tree->root, options.max_bytecode)) {
        result.error = Diagnostic{"program too large: its bytecode would exceed " +
                                      std::to_string(options.max_bytecode) + " instructions",
                                  span_of(*result.tree, *culprit).begin};
        return result;
    }
    result.warnings = undeclared_warnings(*result.tree);

    VariableMap variables;
    JumpTargetGenerator targets;
    std::vector<const Variable*> declarations;
    emit_into(*result.tree->root, variables, targets, result.labelled.code,
              {result.tree.get(), &result.labelled.positions, &declarations});
    result.labelled.code.shrink_to_fit();  // kept as a view: no slack from its growth
    result.labelled.positions.shrink_to_fit();
    result.bytecode = result.labelled;
    resolve_jumps(result.bytecode.code, &result.bytecode.positions);
    // The map started empty, so the cells were handed out 1, 2, ... in declaration order.
    result.variables.reserve(declarations.size());
    for (std::size_t i = 0; i < declarations.size(); ++i) {
        result.variables.push_back({declarations[i]->label, static_cast<int>(i + 1),
                                    result.tree->position_of(declarations[i])});
    }
    return result;
}

}  // namespace vmlab
