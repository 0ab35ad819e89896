#include "json/views.h"

#include <string>
#include <utility>
#include <vector>

#include "compiler/tree_walk.h"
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

json span_view(const SourceSpan& span) {
    return {{"line", span.begin.line},
            {"column", span.begin.column},
            {"end_line", span.end.line},
            {"end_column", span.end.column}};
}

// A node's kind as the view names it, and its short label.
std::pair<const char*, std::string> name_of(NodeRef ref) {
    switch (ref.kind) {
        case NodeRef::List: return {"StatementList", ""};
        case NodeRef::Variable: return {"Variable", ref.variable().label};
        case NodeRef::Statement:
            switch (ref.statement().type) {
                case Statement::Declaration: return {"Declaration", "var"};
                case Statement::Assignment: return {"Assignment", "="};
                case Statement::If: return {"If", "if"};
                case Statement::While: return {"While", "while"};
                case Statement::PrintInt: return {"PrintInt", "printint"};
            }
            break;
        case NodeRef::Expression: {
            const Expression& node = ref.expression();
            switch (node.type) {
                case Expression::Literal: return {"Literal", std::to_string(node.data.literal)};
                case Expression::Boolean: return {"Boolean", "bool"};
                case Expression::VariableValue: return {"VariableValue", node.data.variable->label};
                case Expression::Addition: return {"Addition", "+"};
                case Expression::Subtraction: return {"Subtraction", "-"};
            }
            break;
        }
        case NodeRef::Condition:
            switch (ref.condition().type) {
                case BooleanExpression::Equals: return {"Equals", "=="};
                case BooleanExpression::LessThan: return {"LessThan", "<"};
                case BooleanExpression::And: return {"And", "and"};
                case BooleanExpression::Or: return {"Or", "or"};
                case BooleanExpression::Not: return {"Not", "not"};
                case BooleanExpression::True: return {"True", "true"};
                case BooleanExpression::False: return {"False", "false"};
            }
            break;
    }
    return {"Unknown", "?"};
}

// The children the view shows, in source order: the walk takes an assignment's value before
// its name, and a variable's value is one node with the name as its label.
std::vector<NodeRef> shown_children(NodeRef ref) {
    std::vector<NodeRef> children;
    if (ref.kind == NodeRef::Expression && ref.expression().type == Expression::VariableValue)
        return children;
    for (std::size_t i = 0; i < child_count(ref); ++i)
        children.push_back(child(ref, i));
    if (ref.kind == NodeRef::Statement && ref.statement().type == Statement::Assignment)
        std::swap(children[0], children[1]);
    return children;
}

}  // namespace

json tree_view(const Compilation& compilation) {
    if (!compilation.tree || compilation.tree->root == nullptr)
        return nullptr;
    const SyntaxTree& tree = *compilation.tree;
    // Nodes in preorder, each numbered as it is listed: a parent stands before its children,
    // so one pass with an explicit stack fills every "children" list with later indices.
    json nodes = json::array();
    struct Pending {
        NodeRef ref;
        std::size_t parent;  // index of the parent's entry; the root's is its own
    };
    std::vector<Pending> stack{{tree.root, 0}};
    while (!stack.empty()) {
        const Pending next = stack.back();
        stack.pop_back();
        const std::size_t index = nodes.size();
        auto [kind, label] = name_of(next.ref);
        nodes.push_back({{"kind", kind},
                         {"label", std::move(label)},
                         {"span", span_view(span_of(tree, next.ref))},
                         {"parent", index == 0 ? json(nullptr) : json(next.parent)},
                         {"children", json::array()}});
        if (index != 0)
            nodes[next.parent]["children"].push_back(index);
        const std::vector<NodeRef> children = shown_children(next.ref);
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            stack.push_back({*child, index});
    }
    return nodes;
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
