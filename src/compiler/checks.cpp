// The checks before code generation: the length of the code, counted on the tree, and the
// names used where no `var` of them came before.
#include "compiler/checks.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "compiler/tree_walk.h"

namespace vmlab {

namespace {

constexpr std::uint64_t size_cap = max_bytecode_size + 1;

std::uint64_t capped(std::uint64_t value) {
    return value > size_cap ? size_cap : value;
}

// A node's length from the lengths of its children (in walk order), markers left out.
std::uint64_t size_of(NodeRef ref, const std::uint64_t* children) {
    switch (ref.kind) {
        case NodeRef::List: {
            std::uint64_t total = 0;
            for (std::size_t i = 0; i < ref.list().list.size(); ++i)
                total = capped(total + children[i]);
            return total;
        }
        case NodeRef::Variable: return 0;
        case NodeRef::Statement:
            switch (ref.statement().type) {
                case Statement::Declaration: return 0;
                case Statement::Assignment: return children[0] + emitted::assignment;
                case Statement::If: return children[0] + emitted::if_ + children[1];
                case Statement::While: return children[0] + emitted::while_ + children[1];
                case Statement::PrintInt: return children[0] + emitted::print;
            }
            return 0;
        case NodeRef::Expression:
            switch (ref.expression().type) {
                case Expression::Literal: return emitted::literal;
                case Expression::VariableValue: return emitted::variable;
                case Expression::Boolean: return children[0];
                case Expression::Addition:
                case Expression::Subtraction:
                    return children[0] + children[1] + emitted::arithmetic;
            }
            return 0;
        case NodeRef::Condition:
            switch (ref.condition().type) {
                case BooleanExpression::True:
                case BooleanExpression::False: return 1;
                case BooleanExpression::LessThan:
                    return children[0] + children[1] + emitted::less_than;
                case BooleanExpression::Equals:
                    return 2 * (children[0] + children[1]) + emitted::equals;
                case BooleanExpression::And: return children[0] + children[1] + emitted::and_;
                case BooleanExpression::Or: return children[0] + children[1] + emitted::or_;
                case BooleanExpression::Not: return children[0] + emitted::not_;
            }
            return 0;
    }
    return 0;
}

}  // namespace

std::uint64_t bytecode_size(const StatementList& program) {
    std::vector<std::uint64_t> sizes;
    walk_tree(
        &program, [](NodeRef, int) { return true; },
        [&](NodeRef ref) {
            const std::size_t count = child_count(ref);
            const std::uint64_t size = capped(size_of(ref, sizes.data() + sizes.size() - count));
            sizes.resize(sizes.size() - count);
            sizes.push_back(size);
        });
    return sizes.back();
}

std::optional<NodeRef> first_oversized(const StatementList& program, std::uint64_t limit) {
    limit = std::min(limit, max_bytecode_size);
    std::vector<std::uint64_t> sizes;
    std::optional<NodeRef> culprit;
    walk_tree(
        &program, [&](NodeRef, int) { return !culprit; },
        [&](NodeRef ref) {
            if (culprit)
                return;
            const std::size_t count = child_count(ref);
            const std::uint64_t* children = sizes.data() + sizes.size() - count;
            const std::uint64_t size = capped(size_of(ref, children));
            if (size > limit && ref.kind == NodeRef::Statement) {
                culprit = ref;  // no statement inside it passes, or it would have been found
            } else if (size > limit && ref.kind == NodeRef::List) {
                std::uint64_t total = 0;
                for (std::size_t i = 0; i < count; ++i) {
                    total = capped(total + children[i]);
                    if (total > limit) {
                        culprit = child(ref, i);
                        break;
                    }
                }
            }
            sizes.resize(sizes.size() - count);
            sizes.push_back(size);
        });
    return culprit;
}

std::vector<const Variable*> undeclared_uses(const StatementList& program) {
    std::vector<const Variable*> found;
    std::unordered_set<std::string_view> declared;  // names held by the tree
    walk_tree(
        &program,
        [&](NodeRef ref, int) {
            if (ref.kind == NodeRef::Statement && ref.statement().type == Statement::Declaration) {
                declared.insert(ref.statement().data.variable->label);
                return false;
            }
            if (ref.kind == NodeRef::Variable && !declared.contains(ref.variable().label))
                found.push_back(&ref.variable());
            return true;
        },
        [](NodeRef) {});
    return found;
}

}  // namespace vmlab
