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

// A node's length from the lengths of its children (in walk order), markers left out; a
// list's is the running total that measure() keeps.
std::uint64_t size_of(NodeRef ref, const std::uint64_t* children) {
    switch (ref.kind) {
        case NodeRef::List: return 0;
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

// The markers a node's labelled code holds, from those its children hold together: one for
// each label the code generator draws for it.
std::uint64_t markers_of(NodeRef ref, std::uint64_t inner) {
    if (ref.kind == NodeRef::Statement) {
        switch (ref.statement().type) {
            case Statement::If: return inner + 1;
            case Statement::While: return inner + 2;
            default: return inner;
        }
    }
    if (ref.kind != NodeRef::Condition)
        return inner;
    switch (ref.condition().type) {
        case BooleanExpression::True:
        case BooleanExpression::False: return 0;
        case BooleanExpression::LessThan:
        case BooleanExpression::And:
        case BooleanExpression::Not: return inner + 2;
        case BooleanExpression::Or: return inner + 8;           // three Nots and an And
        case BooleanExpression::Equals: return 2 * inner + 10;  // operands twice, and 5 selects
    }
    return inner;
}

}  // namespace

struct CodeMeter::Open {
    std::uint64_t lengths[2] = {0, 0};  // a node other than a list has two children at most
    std::size_t done = 0;
    std::uint64_t total = 0;  // a list's running length
    std::uint64_t markers = 0;
};

namespace {

// The size of the code of `root` (a program or a statement), and (when `culprit` is given) the
// statement to blame when it passes `limit`; the walk stops once one is found. Each open node
// keeps what its children have added up to, so the memory it takes is that of the depth, not
// of the length. `open` and `frames` are the walk's stacks, left empty.
CodeSize measure(NodeRef root, std::uint64_t limit, std::optional<NodeRef>* culprit,
                 std::vector<CodeMeter::Open>& open, std::vector<WalkFrame>& frames) {
    CodeSize program_size;
    bool found = false;
    const auto blame = [&](NodeRef ref) {
        if (culprit != nullptr && !found) {
            *culprit = ref;
            found = true;
        }
    };
    walk_tree(
        root,
        [&](NodeRef, int) {
            open.emplace_back();
            return !found;
        },
        [&](NodeRef ref) {
            const CodeMeter::Open node = open.back();
            open.pop_back();
            if (found)
                return;
            std::uint64_t instructions = node.total;
            if (ref.kind != NodeRef::List) {
                instructions = capped(size_of(ref, node.lengths));
                if (instructions > limit && ref.kind == NodeRef::Statement)
                    blame(ref);  // no statement inside it passes, or it would have been found
            }
            const std::uint64_t markers = capped(markers_of(ref, node.markers));
            if (open.empty()) {
                program_size = {instructions, markers};
                return;
            }
            CodeMeter::Open& parent = open.back();
            parent.markers = capped(parent.markers + markers);
            if (parent.done < 2)
                parent.lengths[parent.done] = instructions;
            ++parent.done;
            parent.total = capped(parent.total + instructions);
            if (parent.total > limit && ref.kind == NodeRef::Statement)
                blame(ref);  // the statement at which a list's running length passes
        },
        frames);
    return found ? CodeSize{} : program_size;
}

CodeSize measure(const StatementList& program, std::uint64_t limit,
                 std::optional<NodeRef>* culprit) {
    std::vector<CodeMeter::Open> open;
    std::vector<WalkFrame> frames;
    return measure(&program, limit, culprit, open, frames);
}

}  // namespace

std::uint64_t bytecode_size(const StatementList& program) {
    return measure(program, max_bytecode_size, nullptr).instructions;
}

std::optional<NodeRef> first_oversized(const StatementList& program, std::uint64_t limit,
                                       CodeSize* size) {
    std::optional<NodeRef> culprit;
    const CodeSize measured = measure(program, std::min(limit, max_bytecode_size), &culprit);
    if (size != nullptr)
        *size = measured;
    return culprit;
}

CodeMeter::CodeMeter(std::uint64_t limit) : limit_(std::min(limit, max_bytecode_size)) {}

CodeMeter::~CodeMeter() = default;

// The statement is measured as a program of its own would be (which blames it, or one inside
// it, when its own code passes the limit), then added to the running total as the program's
// list adds it.
std::optional<NodeRef> CodeMeter::culprit(const Statement& statement, std::uint64_t before) {
    std::optional<NodeRef> inside;
    const CodeSize own = measure(&statement, limit_, &inside, open_, frames_);
    if (inside)
        return inside;
    if (capped(before + own.instructions) > limit_)
        return NodeRef(&statement);
    return std::nullopt;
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
