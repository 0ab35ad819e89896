#include "compiler/pipeline.h"

#include <algorithm>
#include <unordered_set>

namespace vmlab {

namespace {

// The names that some `var` declares, anywhere in the program, with their first position.
void collect_declared(const StatementList& list, std::unordered_set<std::string>& names) {
    for (const Statement* statement : list.list) {
        switch (statement->type) {
            case Statement::Declaration: names.insert(statement->data.variable->label); break;
            case Statement::If: collect_declared(*statement->data.If.body, names); break;
            case Statement::While: collect_declared(*statement->data.While.body, names); break;
            case Statement::Assignment:
            case Statement::PrintInt: break;
        }
    }
}

std::vector<Diagnostic> undeclared_warnings(const SyntaxTree& tree) {
    std::vector<Diagnostic> warnings;
    const std::vector<const Variable*> uses = undeclared_uses(*tree.root);
    if (uses.empty())
        return warnings;
    std::unordered_set<std::string> declared;
    collect_declared(*tree.root, declared);
    for (const Variable* use : uses) {
        const std::string what = declared.count(use->label) != 0
                                     ? "' is used before its declaration"
                                     : "' is used but never declared";
        warnings.push_back({"'" + use->label + what, tree.position_of(use)});
    }
    return warnings;
}

// Until the code generator records where each instruction came from, every instruction is
// placed at the start of the text.
LocatedCode unlocated(std::vector<StackmachineInstruction> code) {
    LocatedCode located;
    located.positions.assign(code.size(), SourcePosition{});
    located.code = std::move(code);
    return located;
}

}  // namespace

Compilation compile(std::string_view source, const CompileOptions& options) {
    Compilation result;
    result.tokens = tokenize_checked(source);
    if (result.tokens.error) {
        result.error = CompileError{result.tokens.error->message, result.tokens.error->position};
        return result;
    }
    ParseResult parsed =
        parse_checked(result.tokens.tokens, result.tokens.positions, result.tokens.end);
    result.tree = std::move(parsed.tree);
    if (parsed.error) {
        result.error = CompileError{parsed.error->message, parsed.error->position};
        return result;
    }
    if (!options.generate_code)
        return result;
    if (bytecode_size(*result.tree->root) > options.max_bytecode) {
        result.error = CompileError{"program too large: its bytecode would exceed " +
                                        std::to_string(options.max_bytecode) + " instructions",
                                    std::nullopt};
        return result;
    }
    result.warnings = undeclared_warnings(*result.tree);
    VariableMap variables;
    JumpTargetGenerator targets;
    result.labelled = unlocated(emit_statement_list(*result.tree->root, variables, targets));
    result.bytecode = unlocated(calculate_jumps(result.labelled.code));
    for (const auto& [name, cell] : variables) {
        if (cell != 0)
            result.variables.push_back({name, cell, SourcePosition{}});
    }
    std::sort(result.variables.begin(), result.variables.end(),
              [](const VariableCell& a, const VariableCell& b) { return a.cell < b.cell; });
    return result;
}

}  // namespace vmlab
