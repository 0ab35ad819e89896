// The walk's view of the tree: each node's children in the code generator's order.
#include "compiler/tree_walk.h"

namespace vmlab {

// The switch picks the typed accessor that matches ref.kind, because NodeRef holds only an untyped
// pointer: the kind has to be right before the pointer is cast back. The empty span at the end is
// left for a kind outside the enumeration.
SourceSpan span_of(const SyntaxTree& tree, NodeRef ref) {
    switch (ref.kind) {
        case NodeRef::List: return tree.span_of(&ref.list());
        case NodeRef::Statement: return tree.span_of(&ref.statement());
        case NodeRef::Expression: return tree.span_of(&ref.expression());
        case NodeRef::Condition: return tree.span_of(&ref.condition());
        case NodeRef::Variable: return tree.span_of(&ref.variable());
    }
    return {};
}

// This has to agree with child(): walk_tree reads the count once, when it opens a frame for the
// node, and then asks child() for the indexes 0 to count - 1. A node type added to the tree needs
// its case in both functions.
std::size_t child_count(NodeRef ref) {
    switch (ref.kind) {
        case NodeRef::List: return ref.list().list.size();
        case NodeRef::Variable: return 0;
        case NodeRef::Statement:
            // A declaration has just its variable and a print just its expression. The other
            // statements have two: value and variable for an assignment, condition and body for an
            // if or while.
            return ref.statement().type == Statement::Declaration ||
                           ref.statement().type == Statement::PrintInt
                       ? 1
                       : 2;
        case NodeRef::Expression:
            switch (ref.expression().type) {
                case Expression::Literal: return 0;
                case Expression::Boolean:
                case Expression::VariableValue: return 1;
                case Expression::Addition:
                case Expression::Subtraction: return 2;
            }
            return 0;
        case NodeRef::Condition:
            switch (ref.condition().type) {
                case BooleanExpression::True:
                case BooleanExpression::False: return 0;
                case BooleanExpression::Not: return 1;
                case BooleanExpression::Equals:
                case BooleanExpression::LessThan:
                case BooleanExpression::And:
                case BooleanExpression::Or: return 2;
            }
            return 0;
    }
    return 0;
}

// The index must be below child_count(ref). Nodes with two children test only for index 0, so a
// larger index would silently give the second child. The pointers returned become a NodeRef
// through its converting constructors, which set the kind from the pointer's type.
NodeRef child(NodeRef ref, std::size_t index) {
    const bool first = index == 0;
    switch (ref.kind) {
        // A list can hold more than two children, so the index itself is used here rather than
        // `first`.
        case NodeRef::List: return ref.list().list[index];
        case NodeRef::Variable: break;
        case NodeRef::Statement: {
            const Statement& node = ref.statement();
            switch (node.type) {
                case Statement::Declaration: return node.data.variable;
                case Statement::Assignment:  // the value is computed before it is stored
                    if (first)
                        return node.data.Assignment.expression;
                    return node.data.Assignment.variable;
                // A while is read through data.If as well, so its condition and body have to be
                // stored in that member.
                case Statement::If:
                case Statement::While:
                    if (first)
                        return node.data.If.expression;
                    return node.data.If.body;
                case Statement::PrintInt: return node.data.expression;
            }
            break;
        }
        case NodeRef::Expression: {
            const Expression& node = ref.expression();
            switch (node.type) {
                case Expression::Literal: break;
                case Expression::Boolean: return node.data.boolean_expression;
                case Expression::VariableValue: return node.data.variable;
                // Both operators are read through data.Addition. For a - b, child 0 is a and child
                // 1 is b.
                case Expression::Addition:
                case Expression::Subtraction:
                    if (first)
                        return node.data.Addition.left;
                    return node.data.Addition.right;
            }
            break;
        }
        case NodeRef::Condition: {
            const BooleanExpression& node = ref.condition();
            switch (node.type) {
                case BooleanExpression::True:
                case BooleanExpression::False: break;
                case BooleanExpression::Not: return node.data.negatable_expression;
                case BooleanExpression::Equals:
                // A less-than shares data.Equals with the equality, just as an `or` below shares
                // data.And.
                case BooleanExpression::LessThan:
                    if (first)
                        return node.data.Equals.left;
                    return node.data.Equals.right;
                case BooleanExpression::And:
                case BooleanExpression::Or:
                    if (first)
                        return node.data.And.left;
                    return node.data.And.right;
            }
            break;
        }
    }
    return ref;  // child_count is 0 here; never asked
}

}  // namespace vmlab
