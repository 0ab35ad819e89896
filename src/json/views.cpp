#include "json/views.h"

#include <algorithm>
#include <cstdint>
#include <functional>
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

json token_view(const TokenizeResult& result, std::size_t index) {
    const Token& token = result.tokens[index];
    const SourcePosition at =
        index < result.positions.size() ? result.positions[index] : SourcePosition{};
    return {{"kind", std::string(token_type_name(token.type))},
            {"text", token_display(token)},
            {"line", at.line},
            {"column", at.column}};
}

json tokens_view(const Compilation& compilation) {
    json tokens = json::array();
    for (std::size_t i = 0; i < compilation.tokens.tokens.size(); ++i)
        tokens.push_back(token_view(compilation.tokens, i));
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
        case NodeRef::Variable: return {"Variable", std::string(ref.variable().label)};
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
                case Expression::VariableValue:
                    return {"VariableValue", std::string(node.data.variable->label)};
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
std::size_t shown_child_count(NodeRef ref) {
    if (ref.kind == NodeRef::Expression && ref.expression().type == Expression::VariableValue)
        return 0;
    return child_count(ref);
}

NodeRef shown_child(NodeRef ref, std::size_t index) {
    if (ref.kind == NodeRef::Statement && ref.statement().type == Statement::Assignment)
        index = 1 - index;
    return child(ref, index);
}

}  // namespace

namespace {

// The nodes of the subtree at `root` in preorder, numbered from `base`, by a walk with an
// explicit stack of the nodes open on the way down: a parent stands before its children, and a
// subtree's nodes stand together after its root. A node's children are taken one at a time, so
// a list of millions of statements costs one frame, not a copy of the list, and a node is let
// go as its last child is entered, so a body that ends in an `if` that ends in a body... costs
// one frame, not one a level. enter(index, ref, parent) for each; the root's parent is
// `parent`. Node counts and indices fit 32 bits: a tree has fewer nodes than its text has bytes.
template <class Enter>
std::uint32_t walk_nodes(NodeRef root, std::uint32_t base, std::uint32_t parent,
                         const Enter& enter) {
    struct Frame {
        NodeRef ref;
        std::uint32_t index;
        std::uint32_t next;  // the next child to enter
    };
    std::uint32_t count = base;
    std::vector<Frame> stack;
    const auto open = [&](NodeRef ref, std::uint32_t parent_index) {
        enter(count, ref, parent_index);
        if (shown_child_count(ref) > 0)
            stack.push_back({ref, count, 0});
        ++count;
    };
    open(root, parent);
    while (!stack.empty()) {
        Frame& top = stack.back();
        const std::uint32_t parent_index = top.index;
        const NodeRef next = shown_child(top.ref, top.next++);
        if (top.next == shown_child_count(top.ref))
            stack.pop_back();
        open(next, parent_index);
    }
    return count - base;
}

json node_view(const SyntaxTree& tree, NodeRef ref, std::optional<std::uint32_t> parent,
               json children) {
    auto [kind, label] = name_of(ref);
    return {{"kind", kind},
            {"label", std::move(label)},
            {"span", span_view(span_of(tree, ref))},
            {"parent", parent ? json(*parent) : json(nullptr)},
            {"children", std::move(children)}};
}

// The subtree at `root` as the view lists it, numbered from `base`. A first walk notes each
// node's parent, from which every subtree is counted (children come after their parent, so
// going backwards each subtree is complete before its parent takes it in), so that the second
// can give each node its children's indices as it hands the node on: the first child follows
// its parent, each next one the subtree before it. each(index, ref, parent, children).
template <class Each>
void list_subtree(NodeRef root, std::uint32_t base, std::optional<std::uint32_t> parent,
                  const Each& each) {
    std::vector<std::uint32_t> sizes;
    {
        std::vector<std::uint32_t> parents;
        walk_nodes(root, 0, 0,
                   [&parents](std::uint32_t, NodeRef, std::uint32_t up) { parents.push_back(up); });
        sizes.assign(parents.size(), 1);
        for (std::size_t i = parents.size(); i-- > 1;)
            sizes[parents[i]] += sizes[i];
    }
    walk_nodes(root, 0, 0, [&](std::uint32_t at, NodeRef ref, std::uint32_t up) {
        json listed = json::array();
        std::size_t child = at + 1;
        for (std::size_t i = 0; i < shown_child_count(ref); ++i) {
            listed.push_back(base + child);
            child += sizes[child];
        }
        each(base + at, ref, at == 0 ? parent : std::optional<std::uint32_t>(base + up),
             std::move(listed));
    });
}

}  // namespace

void for_each_tree_node(const Compilation& compilation, const std::function<void(json)>& each) {
    if (!compilation.tree || compilation.tree->root == nullptr)
        return;
    const SyntaxTree& tree = *compilation.tree;
    list_subtree(tree.root, 0, std::nullopt,
                 [&](std::uint32_t, NodeRef ref, std::optional<std::uint32_t> parent,
                     json children) { each(node_view(tree, ref, parent, std::move(children))); });
}

// The tree's nodes from the program's statements as StatementParser hands them out, bodies
// flattened: the preorder of the tree is the statements' own nodes one statement after another,
// each if or while ending with its (empty) body, whose statements are the ones that follow.
// Only the lists need what comes later (the indices of their statements), and a first pass
// over the text finds those: 4 bytes a statement and a list, where the tree would take a
// hundred.
bool for_each_tree_node_of_text(std::string_view text, const std::function<void(json)>& each) {
    std::vector<std::uint32_t> statements;  // each statement's index in the list
    std::vector<std::uint32_t> list_ends;   // per list, root first: where its statements end
    {
        StatementParser parser(text, false);
        std::uint32_t count = 1;  // the root list is node 0
        while (const Statement* statement = parser.next()) {
            statements.push_back(count);
            count += walk_nodes(statement, 0, 0, [](std::uint32_t, NodeRef, std::uint32_t) {});
            if (parser.opens_body())
                list_ends.push_back(static_cast<std::uint32_t>(statements.size()));
        }
        if (parser.error() || parser.met_illegal_character())
            return false;
        list_ends.push_back(static_cast<std::uint32_t>(statements.size()));
    }
    const auto children_of = [&](std::size_t list) {
        json listed = json::array();
        for (std::uint32_t i = list == 0 ? 0 : list_ends[list - 1]; i < list_ends[list]; ++i)
            listed.push_back(statements[i]);
        return listed;
    };
    StatementParser parser(text, true);
    auto [kind, label] = name_of(NodeRef(static_cast<const StatementList*>(nullptr)));
    each({{"kind", kind},
          {"label", std::move(label)},
          {"span", span_view(parser.program_span())},
          {"parent", nullptr},
          {"children", children_of(0)}});
    std::size_t list = 0;
    std::uint32_t list_index = 0;  // the list the next statement belongs to
    for (std::size_t i = 0; const Statement* statement = parser.next(); ++i) {
        const StatementList* body = parser.opens_body() ? statement->data.If.body : nullptr;
        std::uint32_t body_index = 0;
        list_subtree(statement, statements[i], list_index,
                     [&](std::uint32_t index, NodeRef ref, std::optional<std::uint32_t> parent,
                         json children) {
                         if (ref.node == body) {
                             children = children_of(list + 1);
                             body_index = index;
                         }
                         each(node_view(parser.tree(), ref, parent, std::move(children)));
                     });
        if (body != nullptr) {
            ++list;
            list_index = body_index;
        }
    }
    return true;
}

json tree_view(const Compilation& compilation) {
    if (!compilation.tree || compilation.tree->root == nullptr)
        return nullptr;
    json nodes = json::array();
    for_each_tree_node(compilation, [&nodes](json node) { nodes.push_back(std::move(node)); });
    return nodes;
}

json instruction_view(const std::vector<StackmachineInstruction>& code,
                      const std::vector<SourcePosition>& positions, std::size_t index) {
    const StackmachineInstruction& instruction = code[index];
    const StackmachineOpInfo* info = row_of_code(stackmachine_ops, instruction.type);
    const SourcePosition at = index < positions.size() ? positions[index] : SourcePosition{};
    json entry = {
        {"index", index},     {"op", info != nullptr ? std::string(info->mnemonic) : "unknown"},
        {"operand", nullptr}, {"text", format_instruction(instruction)},
        {"line", at.line},    {"column", at.column}};
    if (info != nullptr && info->operand != StackmachineOperand::None)
        entry["operand"] = instruction.opt_data;
    return entry;
}

json code_view(const std::vector<StackmachineInstruction>& code,
               const std::vector<SourcePosition>& positions) {
    json view = json::array();
    for (std::size_t i = 0; i < code.size(); ++i)
        view.push_back(instruction_view(code, positions, i));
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
