/*
 * Writes a syntax tree as indented text, one line a node, by two routes that share node_line, so a
 * node looks the same either way. dump_tree walks a finished StatementList; dump_program pulls
 * statements from a StatementParser and walks each by itself, adding the depth of the bodies open
 * so far. Text goes straight to the stream, and only the overload that returns a string collects
 * it first.
 */
#include "listing/ast_dump.h"

#include <algorithm>
#include <sstream>

#include "compiler/frontend.h"
#include "compiler/tree_walk.h"

namespace vmlab {

namespace {

std::string_view statement_kind(Statement::Type type) {
    switch (type) {
        case Statement::Declaration: return "Declaration";
        case Statement::Assignment: return "Assignment";
        case Statement::If: return "If";
        case Statement::While: return "While";
        case Statement::PrintInt: return "PrintInt";
    }
    // Reached only by a value outside the cases above; with no default, a compiler can warn when a
    // new enumerator lacks its case.
    return "?";
}

std::string_view expression_kind(Expression::Type type) {
    switch (type) {
        case Expression::Literal: return "Literal";
        case Expression::Boolean: return "Boolean";
        case Expression::VariableValue: return "VariableValue";
        case Expression::Addition: return "Addition";
        case Expression::Subtraction: return "Subtraction";
    }
    return "?";
}

std::string_view condition_kind(BooleanExpression::Type type) {
    switch (type) {
        case BooleanExpression::Equals: return "Equals";
        case BooleanExpression::LessThan: return "LessThan";
        case BooleanExpression::And: return "And";
        case BooleanExpression::Or: return "Or";
        case BooleanExpression::Not: return "Not";
        case BooleanExpression::True: return "True";
        case BooleanExpression::False: return "False";
    }
    return "?";
}

// Indentation stops growing here, so that a deeply nested program's listing stays linear in
// its size; a deeper line carries its depth instead: "[depth 57] If".
constexpr int max_indented_depth = 32;

void line(std::ostream& out, int depth, std::string_view kind, std::string_view detail = {}) {
    static constexpr std::string_view spaces = "                                ";
    // The depth must not be negative, or the conversion to size_t would give a huge count. Depth 3
    // gives 6 spaces; depths 32 and 57 both give 64, written in pieces no longer than the
    // constant.
    for (auto left = static_cast<std::size_t>(std::min(depth, max_indented_depth)) * 2; left > 0;) {
        const std::size_t chunk = std::min(left, spaces.size());
        out.write(spaces.data(), static_cast<std::streamsize>(chunk));
        left -= chunk;
    }
    if (depth > max_indented_depth)
        out << "[depth " << depth << "] ";
    out << kind;
    if (!detail.empty())
        out << ' ' << detail;
    out << '\n';
}

// The one line of a node; lists and variable nodes have none (a name shows on its owner's).
void node_line(std::ostream& out, NodeRef ref, int depth) {
    switch (ref.kind) {
        case NodeRef::List:
        case NodeRef::Variable: return;
        case NodeRef::Statement: {
            const Statement& node = ref.statement();
            // The type decides which member of data may be read; other statements leave the name
            // null and print their kind alone.
            const Variable* name = node.type == Statement::Declaration ? node.data.variable
                                   : node.type == Statement::Assignment
                                       ? node.data.Assignment.variable
                                       : nullptr;
            line(out, depth, statement_kind(node.type),
                 name == nullptr ? std::string_view{} : name->label);
            return;
        }
        case NodeRef::Expression: {
            const Expression& node = ref.expression();
            // The string made by to_string is a temporary that lives until the call to line
            // returns, so the view of it stays valid there.
            if (node.type == Expression::Literal)
                line(out, depth, "Literal", std::to_string(node.data.literal));
            else if (node.type == Expression::VariableValue)
                line(out, depth, "VariableValue", node.data.variable->label);
            else
                line(out, depth, expression_kind(node.type));
            return;
        }
        case NodeRef::Condition: line(out, depth, condition_kind(ref.condition().type)); return;
    }
}

}  // namespace

void dump_tree(std::ostream& out, const StatementList& program) {
    walk_preorder(&program, [&](NodeRef ref, int depth) {
        node_line(out, ref, depth);
        // False only for a variable, whose name already stands on its owner's line.
        return ref.kind != NodeRef::Variable;
    });
}

bool dump_program(std::ostream& out, std::string_view text) {
    StatementParser parser(text, false);
    int depth = 0;  // the bodies open: each holds every statement after its if or while
    while (const Statement* statement = parser.next()) {
        walk_preorder(statement, [&](NodeRef ref, int inside) {
            node_line(out, ref, depth + inside);
            return ref.kind != NodeRef::Variable;
        });
        // Raised only after the statement's own nodes are written, and never lowered: a
        // declaration, an if, a while and a print start at depths 0, 0, 1 and 2.
        depth += parser.opens_body() ? 1 : 0;
    }
    // A null statement ends the loop at an error as well as at the end of the text, so the parser
    // is asked which it was.
    return !parser.error() && !parser.met_illegal_character();
}

std::string dump_tree(const StatementList& program) {
    std::ostringstream text;
    dump_tree(text, program);
    // As an rvalue the stream can, from C++20, hand over its buffer instead of copying it.
    return std::move(text).str();
}

}  // namespace vmlab
