#include "json/views.h"

#include <string>

#include "listing/stackmachine_listing.h"
#include "vm/common/instruction_table.h"

namespace vmlab::json {

json position_view(const SourcePosition& position) {
    return {{"line", position.line}, {"column", position.column}};
}

namespace {

// What helps to read a diagnostic, each at its own place.
json notes_view(const std::vector<DiagnosticNote>& notes) {
    json view = json::array();
    for (const DiagnosticNote& note : notes) {
        view.push_back({{"message", note.message},
                        {"line", note.position.line},
                        {"column", note.position.column}});
    }
    return view;
}

}  // namespace

json diagnostic_view(const Diagnostic& diagnostic) {
    return {{"message", diagnostic.message},
            {"line", diagnostic.position.line},
            {"column", diagnostic.position.column},
            {"notes", notes_view(diagnostic.notes)}};
}

json tokens_view(const Compilation& compilation) {
    const TokenizeResult& result = compilation.tokens;
    json tokens = json::array();
    for (std::size_t i = 0; i < result.tokens.size(); ++i) {
        const Token& token = result.tokens[i];
        const SourcePosition at =
            i < result.positions.size() ? result.positions[i] : SourcePosition{};
        tokens.push_back({{"kind", std::string(token_type_name(token.type))},
                          {"text", token_display(token)},
                          {"line", at.line},
                          {"column", at.column}});
    }
    return tokens;
}

namespace {

// The one place that says where a node stands in the source. The tree knows the span of
// every node (SyntaxTree::span_of); this view gives a variable's position and null for the
// other kinds.
json span_of(const SyntaxTree& tree, const Variable* node) {
    return position_view(tree.position_of(node));
}
json span_of(const SyntaxTree&, const void*) {
    return nullptr;
}

class TreeBuilder {
public:
    explicit TreeBuilder(const SyntaxTree& tree) : tree_(tree) {}

    json statements(const StatementList& list) {
        std::vector<json> children;
        for (const Statement* statement : list.list)
            children.push_back(this->statement(*statement));
        return make("StatementList", "", &list, std::move(children));
    }

private:
    const SyntaxTree& tree_;

    template <class Node>
    json make(const char* kind, const std::string& label, const Node* node,
              std::vector<json> children = {}) {
        json list = json::array();
        for (json& child : children)
            list.push_back(std::move(child));
        return {{"kind", kind},
                {"label", label},
                {"span", span_of(tree_, node)},
                {"children", std::move(list)}};
    }

    json variable(const Variable& node) { return make("Variable", node.label, &node); }

    json statement(const Statement& node) {
        const Statement::Data& data = node.data;
        switch (node.type) {
            case Statement::Declaration:
                return make("Declaration", "var", &node, {variable(*data.variable)});
            case Statement::Assignment:
                return make(
                    "Assignment", "=", &node,
                    {variable(*data.Assignment.variable), expression(*data.Assignment.expression)});
            case Statement::If:
                return make("If", "if", &node,
                            {condition(*data.If.expression), statements(*data.If.body)});
            case Statement::While:
                return make("While", "while", &node,
                            {condition(*data.While.expression), statements(*data.While.body)});
            case Statement::PrintInt:
                return make("PrintInt", "printint", &node, {expression(*data.expression)});
        }
        return make("Unknown", "?", &node);
    }

    json expression(const Expression& node) {
        const Expression::Data& data = node.data;
        switch (node.type) {
            case Expression::Literal: return make("Literal", std::to_string(data.literal), &node);
            case Expression::Boolean:
                return make("Boolean", "bool", &node, {condition(*data.boolean_expression)});
            case Expression::VariableValue: {
                json view = make("VariableValue", data.variable->label, &node);
                view["span"] = span_of(tree_, data.variable);
                return view;
            }
            case Expression::Addition:
                return make("Addition", "+", &node,
                            {expression(*data.Addition.left), expression(*data.Addition.right)});
            case Expression::Subtraction:
                return make(
                    "Subtraction", "-", &node,
                    {expression(*data.Subtraction.left), expression(*data.Subtraction.right)});
        }
        return make("Unknown", "?", &node);
    }

    json condition(const BooleanExpression& node) {
        const BooleanExpression::Data& data = node.data;
        switch (node.type) {
            case BooleanExpression::Equals:
                return make("Equals", "==", &node,
                            {expression(*data.Equals.left), expression(*data.Equals.right)});
            case BooleanExpression::LessThan:
                return make("LessThan", "<", &node,
                            {expression(*data.LessThan.left), expression(*data.LessThan.right)});
            case BooleanExpression::And:
                return make("And", "and", &node,
                            {condition(*data.And.left), condition(*data.And.right)});
            case BooleanExpression::Or:
                return make("Or", "or", &node,
                            {condition(*data.Or.left), condition(*data.Or.right)});
            case BooleanExpression::Not:
                return make("Not", "not", &node, {condition(*data.negatable_expression)});
            case BooleanExpression::True: return make("True", "true", &node);
            case BooleanExpression::False: return make("False", "false", &node);
        }
        return make("Unknown", "?", &node);
    }
};

}  // namespace

json tree_view(const Compilation& compilation) {
    if (!compilation.tree || compilation.tree->root == nullptr)
        return nullptr;
    return TreeBuilder(*compilation.tree).statements(*compilation.tree->root);
}

json code_view(const std::vector<StackmachineInstruction>& code,
               const std::vector<SourcePosition>& positions) {
    json view = json::array();
    for (std::size_t i = 0; i < code.size(); ++i) {
        const StackmachineInstruction& instruction = code[i];
        const StackmachineOpInfo* info = row_of_code(stackmachine_ops, instruction.type);
        const SourcePosition at = i < positions.size() ? positions[i] : SourcePosition{};
        json entry = {
            {"index", i},         {"op", info != nullptr ? std::string(info->mnemonic) : "unknown"},
            {"operand", nullptr}, {"text", format_instruction(instruction)},
            {"line", at.line},    {"column", at.column}};
        if (info != nullptr && info->operand != StackmachineOperand::None)
            entry["operand"] = instruction.opt_data;
        view.push_back(std::move(entry));
    }
    return view;
}

json labelled_view(const Compilation& compilation) {
    return code_view(compilation.labelled.code, compilation.labelled.positions);
}

json bytecode_view(const Compilation& compilation) {
    return code_view(compilation.bytecode.code, compilation.bytecode.positions);
}

json variables_view(const Compilation& compilation) {
    json view = json::array();
    for (const VariableCell& variable : compilation.variables) {
        view.push_back({{"name", variable.name},
                        {"cell", variable.cell},
                        {"line", variable.declared_at.line},
                        {"column", variable.declared_at.column}});
    }
    return view;
}

json compilation_view(const Compilation& compilation) {
    json warnings = json::array();
    for (const Diagnostic& warning : compilation.warnings)
        warnings.push_back(diagnostic_view(warning));
    return {{"ok", compilation.ok()},
            {"error", compilation.error ? diagnostic_view(*compilation.error) : json(nullptr)},
            {"warnings", std::move(warnings)},
            {"tokens", tokens_view(compilation)},
            {"tree", tree_view(compilation)},
            {"labelled", labelled_view(compilation)},
            {"bytecode", bytecode_view(compilation)},
            {"variables", variables_view(compilation)}};
}

}  // namespace vmlab::json
