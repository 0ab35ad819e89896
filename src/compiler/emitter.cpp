// Code generation: the tree to labelled stack-machine code, one construct at a time on an
// explicit stack (see compiler.h for the sequences' discipline).
#include "compiler/emitter.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <unordered_map>

#include "compiler/checks.h"
#include "compiler/tree_walk.h"

namespace vmlab {

namespace {

using Code = std::vector<StackmachineInstruction>;
using I = StackmachineInstruction;

// The tail of every condition: the value on the stack decides between pushing `if_true` and
// `if_false`.
std::array<I, 6> select(int false_label, int end_label, int if_true, int if_false) {
    return {I(I::Jumpleq, false_label),    I(I::Push, if_true),  I(I::Jump, end_label),
            I(I::JumpTarget, false_label), I(I::Push, if_false), I(I::JumpTarget, end_label)};
}
constexpr std::uint64_t markers_in_select = 2;
static_assert(std::tuple_size_v<std::array<I, 6>> - markers_in_select == emitted::select);

// The labels a condition or integer expression draws while it is compiled, so that the code
// of a comparison's right operand can be generated in its place before its left one.
class LabelCounter {
public:
    std::uint64_t of(const Expression* expression) {
        // Only a condition inside draws labels; most operands are a name or a number.
        if (expression->type == Expression::Literal ||
            expression->type == Expression::VariableValue)
            return 0;
        if (auto found = counts_.find(expression); found != counts_.end())
            return found->second;
        std::vector<std::uint64_t> results;
        walk_tree(
            expression,
            [&](NodeRef ref, int) {
                auto found = counts_.find(ref.node);
                if (found == counts_.end())
                    return true;
                results.push_back(found->second);
                return false;
            },
            [&](NodeRef ref) {
                if (counts_.contains(ref.node))
                    return;
                std::uint64_t children = 0;
                for (std::size_t i = 0; i < child_count(ref); ++i) {
                    children += results.back();
                    results.pop_back();
                }
                const std::uint64_t own = own_labels(ref);
                // Equals compiles its operands twice.
                const std::uint64_t total =
                    ref.kind == NodeRef::Condition &&
                            ref.condition().type == BooleanExpression::Equals
                        ? own + 2 * children
                        : own + children;
                counts_[ref.node] = total;
                results.push_back(total);
            });
        return results.back();
    }

    // The counts are keyed by node address: once the nodes are gone, so must they be.
    void forget() {
        if (!counts_.empty())
            counts_.clear();
    }

private:
    static std::uint64_t own_labels(NodeRef ref) {
        if (ref.kind != NodeRef::Condition)
            return 0;
        switch (ref.condition().type) {
            case BooleanExpression::True:
            case BooleanExpression::False: return 0;
            case BooleanExpression::LessThan:
            case BooleanExpression::And:
            case BooleanExpression::Not: return 2;
            case BooleanExpression::Or: return 8;       // three Nots and an And
            case BooleanExpression::Equals: return 10;  // an And, two Nots, two LessThans
        }
        return 0;
    }

    std::unordered_map<const void*, std::uint64_t> counts_;
};

// The code generator. Each construct is a frame on an explicit stack; a frame's stage says how
// far its sequence has got, and a frame that needs the code of a sub-construct pushes a frame
// for it and resumes when that one is done. Everything is appended to one sequence. The
// rewritten forms (or as not-and-not, equals as two negated comparisons) are frames of their
// own over the operands, so no node is built for them.
class Emitter {
public:
    Emitter(VariableMap& variables, JumpTargetGenerator& labels, Code& code, const EmitTrace& trace)
        : variables_(variables), labels_(labels), code_(code), trace_(trace) {
        declared_ =
            static_cast<int>(std::count_if(variables.begin(), variables.end(),
                                           [](const auto& entry) { return entry.second != 0; }));
    }

    void list(const StatementList& node) { run({Kind::list, &node, nullptr, where(&node)}); }
    void statement(const Statement& node) {
        if (!straight(node))
            run({Kind::statement, &node, nullptr, where(&node)});
    }
    void expression(const Expression& node) {
        run({Kind::expression, &node, nullptr, where(&node)});
    }
    void condition(const BooleanExpression& node) {
        run({Kind::condition, &node, nullptr, where(&node)});
    }

    // Before the next nodes take the memory of the ones compiled so far.
    void forget_nodes() { counter_.forget(); }

    std::uint64_t markers() const { return markers_; }

    // The next statement is an if or while whose body comes as the statements after it
    // (StatementParser::opens_body): its closing code waits until close_bodies().
    void open_next_body() { opening_ = true; }
    // The closing code of every body still open, innermost first.
    void close_bodies() {
        while (!closers_.empty()) {
            close(closers_.back());
            closers_.pop_back();
        }
        pending_instructions_ = 0;
    }
    // The instructions (markers left out) that close_bodies() has yet to put.
    std::uint64_t pending_instructions() const { return pending_instructions_; }

private:
    enum class Kind : std::uint8_t {
        list,        // a: StatementList; stage: the next statement
        statement,   // a: Statement
        expression,  // a: Expression
        condition,   // a: BooleanExpression, dispatched to one of the kinds below
        not_of,      // a: the condition negated
        less_of,     // a < b, integer expressions
        not_less,    // not (a < b)
        and_of,      // a and b, conditions
        or_of,       // a or b, as not (and (not a) (not b))
        equals_of,   // a == b, as and (not (a < b)) (not (b < a))
        closers,     // stage: how many bodies (the last of closers_) end here
    };

    struct Frame {
        Kind kind;
        const void* a;
        const void* b;
        SourcePosition where;  // the construct the instructions of this frame are for
        std::size_t stage = 0;
        int label[4] = {0, 0, 0, 0};
    };

    template <typename Node>
    SourcePosition where(const Node* node) {
        // Only a line table asks where a construct is; the code generator meets the nodes in
        // source order, so each is found from the last.
        return trace_.tree == nullptr || trace_.positions == nullptr
                   ? SourcePosition{}
                   : trace_.tree->begin_of(node, position_hint_);
    }

    void put(SourcePosition where, I instruction) {
        code_.push_back(instruction);
        markers_ += instruction.type == I::JumpTarget ? 1 : 0;
        if (trace_.positions != nullptr)
            trace_.positions->push_back(where);
    }
    void put(const Frame& f, I instruction) { put(f.where, instruction); }
    void put_select(const Frame& f, int false_label, int end_label, int if_true, int if_false) {
        for (const I& instruction : select(false_label, end_label, if_true, if_false))
            put(f, instruction);
    }

    void call(Kind kind, const void* a, const void* b, SourcePosition at) {
        go_on({kind, a, b, at});
    }
    // Names the frame to run next: it runs before those on the stack, without a trip through
    // it (a step names one at most).
    void go_on(const Frame& f) {
        next_ = f;
        has_next_ = true;
    }

    void run(Frame first) {
        go_on(first);
        for (;;) {
            // Copied: a step may push frames and move the one it works on.
            Frame f;
            if (has_next_) {
                f = next_;
                has_next_ = false;
            } else if (!frames_.empty()) {
                f = frames_.back();
                frames_.pop_back();
            } else {
                return;
            }
            step(f);
        }
    }

    // Continues `f` (the copy run() steps, free to change): either finishes it, or puts it back
    // with its next stage under the frame of the sub-construct it waits for.
    void resume(Frame& f, Kind kind, const void* a, const void* b, SourcePosition at) {
        ++f.stage;
        frames_.push_back(f);
        call(kind, a, b, at);
    }
    template <typename Node>
    void resume_node(Frame& f, Kind kind, const Node* node) {
        // A name or a number (most operands) is compiled in place, without a frame of its own;
        // its code comes before `f` goes on, as it would from a frame.
        if constexpr (std::is_same_v<Node, Expression>) {
            if (is_leaf(node)) {
                put_leaf(*node, where(node));
                ++f.stage;
                go_on(f);
                return;
            }
        }
        resume(f, kind, node, nullptr, where(node));
    }

    static bool is_leaf(const Expression* node) {
        return node->type == Expression::Literal || node->type == Expression::VariableValue;
    }
    // The code of a name or a number, which needs no frame.
    void put_leaf(const Expression& node, SourcePosition at) {
        if (node.type == Expression::Literal) {
            put(at, I(I::Push, node.data.literal));
        } else {
            put(at, I(I::Push, address_of(*node.data.variable)));
            put(at, I(I::Load));
        }
    }

    // An assignment or print of a name, a number, or the sum or difference of two (most
    // statements of most programs) is compiled straight through, without frames: the same
    // code, positions and notes, in the same order, as the frames would give. False for any
    // other statement, which is left to them.
    bool straight(const Statement& node) {
        if (node.type != Statement::Assignment && node.type != Statement::PrintInt)
            return false;
        const Expression& value = node.type == Statement::Assignment
                                      ? *node.data.Assignment.expression
                                      : *node.data.expression;
        const bool binary =
            value.type == Expression::Addition || value.type == Expression::Subtraction;
        if (!is_leaf(&value) &&
            !(binary && is_leaf(value.data.Addition.left) && is_leaf(value.data.Addition.right)))
            return false;
        const SourcePosition at = where(&node);
        const SourcePosition value_at = where(&value);
        if (binary) {
            put_leaf(*value.data.Addition.left, where(value.data.Addition.left));
            put_leaf(*value.data.Addition.right, where(value.data.Addition.right));
            put(value_at, I(value.type == Expression::Addition ? I::Add : I::Sub));
        } else {
            put_leaf(value, value_at);
        }
        if (node.type == Statement::Assignment) {
            put(at, I(I::Push, address_of(*node.data.Assignment.variable)));
            put(at, I(I::Store));
        } else {
            put(at, I(I::PrintInt));
        }
        return true;
    }

    void step(Frame& f) {
        switch (f.kind) {
            case Kind::closers:
                for (; f.stage > 0; --f.stage) {
                    close(closers_.back());
                    closers_.pop_back();
                }
                return;
            case Kind::list: return step_list(f);
            case Kind::statement: return step_statement(f);
            case Kind::expression: return step_expression(f);
            case Kind::condition: return step_condition(f);
            case Kind::not_of: return step_not(f, Kind::condition);
            case Kind::not_less: return step_not(f, Kind::less_of);
            case Kind::less_of: return step_less(f);
            case Kind::and_of: return step_and(f, Kind::condition, f.a, f.b, f.b, f.a);
            case Kind::or_of: return step_or(f);
            case Kind::equals_of: return step_and(f, Kind::not_less, f.a, f.b, f.b, f.a);
        }
    }

    void step_list(Frame& f) {
        const auto& statements = static_cast<const StatementList*>(f.a)->list;
        if (f.stage == statements.size())
            return;
        const Statement* statement = statements[f.stage];
        if (straight(*statement)) {
            ++f.stage;
            return go_on(f);
        }
        // A list is done once its last statement is: its frame goes before that one runs, so
        // that a body ending in an if ending in a body... keeps no frame for each.
        if (f.stage + 1 == statements.size())
            return call(Kind::statement, statement, nullptr, where(statement));
        resume_node(f, Kind::statement, statement);
    }

    void step_statement(Frame& f) {
        const Statement& node = *static_cast<const Statement*>(f.a);
        switch (node.type) {
            case Statement::Declaration: declare(*node.data.variable); return;
            case Statement::Assignment:
                if (f.stage == 0)
                    return resume_node(f, Kind::expression, node.data.Assignment.expression);
                put(f, I(I::Push, address_of(*node.data.Assignment.variable)));
                put(f, I(I::Store));
                return;
            case Statement::If:
                switch (f.stage) {
                    case 0:
                        f.label[0] = labels_.new_target();
                        return resume_node(f, Kind::condition, node.data.If.expression);
                    case 1:
                        put(f, I(I::Jumpleq, f.label[0]));
                        return open_body(code_.size() - 1, node.data.If.body);
                    default: return;
                }
            case Statement::While:
                // The loop is its condition and body compiled as an `if`, with a jump back to
                // the test before the `if`'s closing marker.
                switch (f.stage) {
                    case 0:
                        f.label[0] = labels_.new_target();
                        f.label[1] = labels_.new_target();
                        f.label[2] = static_cast<int>(code_.size());
                        put(f, I(I::JumpTarget, f.label[0]));
                        return resume_node(f, Kind::condition, node.data.While.expression);
                    case 1:
                        put(f, I(I::Jumpleq, f.label[1]));
                        return open_body(static_cast<std::size_t>(f.label[2]),
                                         node.data.While.body);
                    default: return;
                }
            case Statement::PrintInt:
                if (f.stage == 0)
                    return resume_node(f, Kind::expression, node.data.expression);
                put(f, I(I::PrintInt));
                return;
        }
    }

    void step_expression(Frame& f) {
        const Expression& node = *static_cast<const Expression*>(f.a);
        switch (node.type) {
            case Expression::Literal:
            case Expression::VariableValue: return put_leaf(node, f.where);
            case Expression::Boolean:
                return call(Kind::condition, node.data.boolean_expression, nullptr, f.where);
            case Expression::Addition:
            case Expression::Subtraction:
                switch (f.stage) {
                    case 0: return resume_node(f, Kind::expression, node.data.Addition.left);
                    case 1: return resume_node(f, Kind::expression, node.data.Addition.right);
                    default: put(f, I(node.type == Expression::Addition ? I::Add : I::Sub)); return;
                }
        }
    }

    void step_condition(Frame& f) {
        const BooleanExpression& node = *static_cast<const BooleanExpression*>(f.a);
        switch (node.type) {
            case BooleanExpression::True: put(f, I(I::Push, 1)); return;
            case BooleanExpression::False: put(f, I(I::Push, 0)); return;
            case BooleanExpression::LessThan:
                return call(Kind::less_of, node.data.LessThan.left, node.data.LessThan.right,
                            f.where);
            case BooleanExpression::Equals:
                return call(Kind::equals_of, node.data.Equals.left, node.data.Equals.right,
                            f.where);
            case BooleanExpression::And:
                return call(Kind::and_of, node.data.And.left, node.data.And.right, f.where);
            case BooleanExpression::Or:
                return call(Kind::or_of, node.data.Or.left, node.data.Or.right, f.where);
            case BooleanExpression::Not:
                return call(Kind::not_of, node.data.negatable_expression, nullptr, f.where);
        }
    }

    // not x: the labels first, then x, then the select that inverts it. `operand` is how x is
    // compiled (a condition node, or a comparison of f.a and f.b).
    void step_not(Frame& f, Kind operand) {
        if (f.stage == 0) {
            f.label[0] = labels_.new_target();
            f.label[1] = labels_.new_target();
            if (operand == Kind::condition)
                return resume_node(f, operand, static_cast<const BooleanExpression*>(f.a));
            return resume(f, operand, f.a, f.b, f.where);
        }
        put_select(f, f.label[0], f.label[1], 0, 1);
    }

    // a < b is decided by b - a > 0, so b's code goes first although a's is generated (and
    // draws its labels) first: b is compiled with the labels a leaves to it, then a with its
    // own.
    void step_less(Frame& f) {
        const auto* left = static_cast<const Expression*>(f.a);
        const auto* right = static_cast<const Expression*>(f.b);
        switch (f.stage) {
            case 0: {
                f.label[0] = labels_.new_target();
                f.label[1] = labels_.new_target();
                f.label[2] = labels_.count;
                labels_.count = static_cast<int>(f.label[2] + counter_.of(left));
                return resume_node(f, Kind::expression, right);
            }
            case 1:
                f.label[3] = labels_.count;
                labels_.count = f.label[2];
                return resume_node(f, Kind::expression, left);
            default:
                labels_.count = f.label[3];
                put(f, I(I::Sub));
                put_select(f, f.label[0], f.label[1], 1, 0);
                return;
        }
    }

    // a and b: a, a jump to the false branch, b, the select; the labels are drawn after both
    // operands, so the first jump is filled in then. `operand` compiles (x, y) or (y, x).
    void step_and(Frame& f, Kind operand, const void* first_a, const void* first_b,
                  const void* second_a, const void* second_b) {
        const bool pairs = operand != Kind::condition;
        switch (f.stage) {
            case 0:
                return pairs ? resume(f, operand, first_a, first_b, f.where)
                             : resume_node(f, operand,
                                           static_cast<const BooleanExpression*>(first_a));
            case 1:
                f.label[2] = static_cast<int>(code_.size());
                put(f, I(I::Jumpleq, 0));
                return pairs ? resume(f, operand, second_a, second_b, f.where)
                             : resume_node(f, operand,
                                           static_cast<const BooleanExpression*>(second_a));
            default:
                f.label[0] = labels_.new_target();
                f.label[1] = labels_.new_target();
                code_[static_cast<std::size_t>(f.label[2])].opt_data = f.label[0];
                put_select(f, f.label[0], f.label[1], 1, 0);
                return;
        }
    }

    // a or b == not (not a and not b); the and keeps the short circuit.
    void step_or(Frame& f) {
        switch (f.stage) {
            case 0:
                f.label[0] = labels_.new_target();
                f.label[1] = labels_.new_target();
                return resume(f, Kind::not_of, f.a, nullptr, f.where);
            case 1:
                f.label[2] = static_cast<int>(code_.size());
                put(f, I(I::Jumpleq, 0));
                return resume(f, Kind::not_of, f.b, nullptr, f.where);
            default: {
                const int false_label = labels_.new_target();
                const int end_label = labels_.new_target();
                code_[static_cast<std::size_t>(f.label[2])].opt_data = false_label;
                put_select(f, false_label, end_label, 1, 0);
                put_select(f, f.label[0], f.label[1], 0, 1);
                return;
            }
        }
    }

    // The body of an if or while whose first instruction is code_[header] (its Jumpleq, or a
    // loop's starting marker): the code that closes it (the marker after an if, the jump back
    // and the marker after a loop) is put once the body is done, from what the header holds,
    // so a body open costs one entry of closers_ and no frame. The frame that puts it is the
    // one on top when a body ends where an enclosing one does.
    void open_body(std::size_t header, const StatementList* body) {
        closers_.push_back(header);
        if (opening_) {  // its body is the statements that follow
            opening_ = false;
            pending_instructions_ += code_[header].type == I::JumpTarget ? 1 : 0;
            return;
        }
        if (!frames_.empty() && frames_.back().kind == Kind::closers)
            ++frames_.back().stage;
        else
            frames_.push_back({Kind::closers, nullptr, nullptr, {}, 1});
        call(Kind::list, body, nullptr, where(body));
    }

    void close(std::size_t header) {
        const I opening = code_[header];
        const SourcePosition at =
            trace_.positions != nullptr ? (*trace_.positions)[header] : SourcePosition{};
        if (opening.type == I::JumpTarget) {  // a loop's labels are drawn one after the other
            put(at, I(I::Jump, opening.opt_data));
            put(at, I(I::JumpTarget, opening.opt_data + 1));
        } else {
            put(at, I(I::JumpTarget, opening.opt_data));
        }
    }

    // Cells are handed out from 1 in declaration order. Names entered by a use before their
    // `var` hold 0 and are not counted.
    void declare(const Variable& variable) {
        int& cell = cell_of(variable.label);
        if (cell != 0)
            return;
        cell = ++declared_;
        if (trace_.declarations != nullptr)
            trace_.declarations->push_back(&variable);
    }

    // An undeclared name is entered with cell 0, so that every later use agrees with this one.
    int address_of(const Variable& variable) {
        const int cell = cell_of(variable.label);
        if (cell == 0 && trace_.undeclared != nullptr)
            trace_.undeclared->push_back(&variable);
        return cell;
    }

    // The map's entry for a name. A name is mostly met again at once (`x = + x 1`), so the
    // last one is kept beside the map: its entry does not move while the map grows.
    int& cell_of(const std::string& name) {
        if (last_cell_ == nullptr || name != last_name_) {
            last_cell_ = &variables_.try_emplace(name, 0).first->second;
            last_name_ = name;
        }
        return *last_cell_;
    }

    VariableMap& variables_;
    JumpTargetGenerator& labels_;
    Code& code_;
    const EmitTrace& trace_;
    int declared_ = 0;
    std::uint64_t markers_ = 0;  // the JumpTargets put so far
    std::string last_name_;
    int* last_cell_ = nullptr;
    std::size_t position_hint_ = 0;
    LabelCounter counter_;
    std::vector<Frame> frames_;
    std::vector<std::size_t> closers_;  // the headers of the bodies open, outermost first
    bool opening_ = false;
    std::uint64_t pending_instructions_ = 0;
    Frame next_{};
    bool has_next_ = false;
};

}  // namespace

struct StatementEmitter::Impl {
    Emitter emitter;
};

StatementEmitter::StatementEmitter(VariableMap& variable_map,
                                   JumpTargetGenerator& jump_target_generator, Code& code,
                                   const EmitTrace& trace)
    : impl_(std::make_unique<Impl>(Impl{{variable_map, jump_target_generator, code, trace}})) {}

StatementEmitter::~StatementEmitter() = default;

void StatementEmitter::emit(const Statement& statement, bool opens_body) {
    impl_->emitter.forget_nodes();
    if (opens_body)
        impl_->emitter.open_next_body();
    impl_->emitter.statement(statement);
}

void StatementEmitter::close_bodies() {
    impl_->emitter.close_bodies();
}

std::uint64_t StatementEmitter::pending_instructions() const {
    return impl_->emitter.pending_instructions();
}

std::uint64_t StatementEmitter::markers() const {
    return impl_->emitter.markers();
}

void emit_node(NodeRef node, VariableMap& variable_map, JumpTargetGenerator& jump_target_generator,
               std::vector<StackmachineInstruction>& code, const EmitTrace& trace) {
    Emitter emitter(variable_map, jump_target_generator, code, trace);
    switch (node.kind) {
        case NodeRef::List: return emitter.list(node.list());
        case NodeRef::Statement: return emitter.statement(node.statement());
        case NodeRef::Expression: return emitter.expression(node.expression());
        case NodeRef::Condition: return emitter.condition(node.condition());
        case NodeRef::Variable: return;  // a name alone compiles to nothing
    }
}

}  // namespace vmlab
