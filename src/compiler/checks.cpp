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
    std::uint64_t markers = 0;
};

namespace {

// The size of the code of `root` (a program or a statement), and (when `culprit` is given) the
// statement to blame when it passes `limit`; the walk stops once one is found. The statements
// are counted in program order, each with its own code: an if or while with its condition and
// jumps, before the statements of its body (which follow it to the end of the program), any
// other with all of its code. The culprit is the statement at which the count passes the
// limit, so a program met a statement at a time (bodies flattened, StatementParser) is refused
// at the same one as it is read. Each open construct keeps what its operands have added up
// to; a list and an if or while are done with before their last child (the body runs to the
// end), so the memory the walk takes is that of the depth of expressions, not of the nesting
// of bodies. The count starts from `before` instructions. `open` and `frames` are the walk's
// stacks, left empty.
CodeSize measure(NodeRef root, std::uint64_t limit, std::optional<NodeRef>* culprit,
                 std::vector<CodeMeter::Open>& open, std::vector<WalkFrame>& frames,
                 std::uint64_t before = 0) {
    CodeSize program_size{before, 0};
    bool found = false;
    const auto count = [&](NodeRef statement, std::uint64_t instructions, std::uint64_t markers) {
        program_size.instructions = capped(program_size.instructions + instructions);
        program_size.markers = capped(program_size.markers + markers);
        if (program_size.instructions > limit && culprit != nullptr && !found) {
            *culprit = statement;
            found = true;
        }
    };
    const auto has_body = [](NodeRef ref) {
        return ref.kind == NodeRef::Statement &&
               (ref.statement().type == Statement::If || ref.statement().type == Statement::While);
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
            if (found || ref.kind == NodeRef::List)
                return;
            if (ref.kind == NodeRef::Statement)
                return count(ref, capped(size_of(ref, node.lengths)),
                             capped(markers_of(ref, node.markers)));
            CodeMeter::Open& parent = open.back();  // an expression's or condition's owner
            parent.markers = capped(parent.markers + markers_of(ref, node.markers));
            if (parent.done < 2)
                parent.lengths[parent.done] = capped(size_of(ref, node.lengths));
            ++parent.done;
        },
        [&](NodeRef ref) {
            if (ref.kind != NodeRef::List && !has_body(ref))
                return false;
            const CodeMeter::Open node = open.back();
            open.pop_back();
            if (has_body(ref) && !found)  // its condition is in; its body is not its own
                count(ref, capped(size_of(ref, node.lengths)),
                      capped(markers_of(ref, node.markers)));
            return true;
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

// The statement is counted on from where the program's code has got to.
std::optional<NodeRef> CodeMeter::culprit(const Statement& statement, std::uint64_t before) {
    std::optional<NodeRef> found;
    measure(&statement, limit_, &found, open_, frames_, before);
    return found;
}

std::vector<const Variable*> undeclared_uses(const StatementList& program) {
    std::vector<const Variable*> found;
    std::unordered_set<std::string_view> declared;  // names held by the tree
    walk_preorder(&program, [&](NodeRef ref, int) {
        if (ref.kind == NodeRef::Statement && ref.statement().type == Statement::Declaration) {
            declared.insert(ref.statement().data.variable->label);
            return false;
        }
        if (ref.kind == NodeRef::Variable && !declared.contains(ref.variable().label))
            found.push_back(&ref.variable());
        return true;
    });
    return found;
}

}  // namespace vmlab
