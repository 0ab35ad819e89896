// A walk over a syntax tree with an explicit stack, for the passes that only read the tree
// (size count, name checks, listings). Nesting is bounded by memory, not by the native stack:
// a body runs to the end of the program, so a long program nests as deep as it is long.
//
// Children are visited in the code generator's order: an assignment's value before the name
// it stores to; everything else in source order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "compiler/ast.h"

namespace vmlab {

struct NodeRef {
    enum Kind { List, Statement, Expression, Condition, Variable };

    Kind kind;
    const void* node;

    NodeRef(const StatementList* n) : kind(List), node(n) {}            // NOLINT
    NodeRef(const vmlab::Statement* n) : kind(Statement), node(n) {}    // NOLINT
    NodeRef(const vmlab::Expression* n) : kind(Expression), node(n) {}  // NOLINT
    NodeRef(const BooleanExpression* n) : kind(Condition), node(n) {}   // NOLINT
    NodeRef(const vmlab::Variable* n) : kind(Variable), node(n) {}      // NOLINT

    const StatementList& list() const { return *static_cast<const StatementList*>(node); }
    const vmlab::Statement& statement() const {
        return *static_cast<const vmlab::Statement*>(node);
    }
    const vmlab::Expression& expression() const {
        return *static_cast<const vmlab::Expression*>(node);
    }
    const BooleanExpression& condition() const {
        return *static_cast<const BooleanExpression*>(node);
    }
    const vmlab::Variable& variable() const { return *static_cast<const vmlab::Variable*>(node); }
};

// The number of children of a node and the i-th of them.
std::size_t child_count(NodeRef ref);
NodeRef child(NodeRef ref, std::size_t index);

// The source a node was parsed from.
SourceSpan span_of(const SyntaxTree& tree, NodeRef ref);

struct WalkFrame {
    NodeRef ref;
    std::size_t next;
    std::size_t count;
    int depth;
};

// Calls enter(ref, depth) before a node's children and leave(ref) after them. enter returns
// whether to visit the children (leave is called either way). Depth counts the levels a
// listing indents: a list stands at the depth of its statements, its owner's depth + 1.
// drop(ref) is asked just before a node's last child is entered: when it says yes, the node is
// done with there and then (leave is not called for it), so that a chain of last children (a
// body ends with the program, and an `if` in it ends with its body) takes one frame however
// deep it goes. `frames` is the walk's stack, left empty: a caller that walks many small trees
// keeps one.
template <typename Enter, typename Leave, typename Drop>
void walk_tree(NodeRef root, Enter&& enter, Leave&& leave, Drop&& drop,
               std::vector<WalkFrame>& frames) {
    auto open = [&](NodeRef ref, int depth) {
        if (enter(ref, depth))
            frames.push_back({ref, 0, child_count(ref), depth});
        else
            leave(ref);
    };
    open(root, 0);
    while (!frames.empty()) {
        WalkFrame& top = frames.back();
        if (top.next == top.count) {
            const NodeRef done = top.ref;
            frames.pop_back();
            leave(done);
            continue;
        }
        const NodeRef next = child(top.ref, top.next++);
        const int depth = top.ref.kind == NodeRef::List ? top.depth : top.depth + 1;
        if (top.next == top.count && drop(top.ref))
            frames.pop_back();
        open(next, depth);
    }
}

template <typename Enter, typename Leave>
void walk_tree(NodeRef root, Enter&& enter, Leave&& leave, std::vector<WalkFrame>& frames) {
    walk_tree(
        root, enter, leave, [](NodeRef) { return false; }, frames);
}

template <typename Enter, typename Leave>
void walk_tree(NodeRef root, Enter&& enter, Leave&& leave) {
    std::vector<WalkFrame> frames;
    walk_tree(root, enter, leave, frames);
}

// A walk that needs nothing after a node's children (enter alone, in preorder): its stack is
// as deep as the nesting of constructs that are not the last child of their parent.
template <typename Enter>
void walk_preorder(NodeRef root, Enter&& enter) {
    std::vector<WalkFrame> frames;
    walk_tree(
        root, enter, [](NodeRef) {}, [](NodeRef) { return true; }, frames);
}

}  // namespace vmlab
