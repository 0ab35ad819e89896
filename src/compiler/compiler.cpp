#include "compiler/compiler.h"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_set>

namespace vmlab {

namespace {

using Code = std::vector<StackmachineInstruction>;
using I = StackmachineInstruction;

void append(Code& code, const Code& more) {
    code.insert(code.end(), more.begin(), more.end());
}

// Cells are handed out from 1 in declaration order. Names entered by a use before their `var`
// hold 0 and are not counted, so the next cell is one past the number of declared names.
void declare(VariableMap& variable_map, const std::string& name) {
    auto found = variable_map.find(name);
    if (found != variable_map.end() && found->second != 0)
        return;
    const auto declared = std::count_if(variable_map.begin(), variable_map.end(),
                                        [](const auto& entry) { return entry.second != 0; });
    variable_map[name] = static_cast<int>(declared) + 1;
}

// An undeclared name is entered with cell 0, so that every later use agrees with this one.
int address_of(VariableMap& variable_map, const std::string& name) {
    return variable_map.try_emplace(name, 0).first->second;
}

}  // namespace

Code emit_statement_list(const StatementList& statement_list, VariableMap& variable_map,
                         JumpTargetGenerator& jump_target_generator) {
    Code code;
    for (const Statement* statement : statement_list.list) {
        Code statement_instructions =
            emit_statement(*statement, variable_map, jump_target_generator);
        append(code, statement_instructions);
    }
    return code;
}

Code emit_statement(const Statement& statement, VariableMap& variable_map,
                    JumpTargetGenerator& jump_target_generator) {
    Code code;
    switch (statement.type) {
        case Statement::Declaration: declare(variable_map, statement.data.variable->label); break;
        case Statement::Assignment: {
            code = emit_expression(*statement.data.Assignment.expression, variable_map,
                                   jump_target_generator);
            const int address = address_of(variable_map, statement.data.Assignment.variable->label);
            code.emplace_back(I::Push, address);
            code.emplace_back(I::Store);
            break;
        }
        case Statement::If: {
            const int false_condition = jump_target_generator.new_target();
            code = emit_boolean_expression(*statement.data.If.expression, variable_map,
                                           jump_target_generator);
            code.emplace_back(I::Jumpleq, false_condition);
            append(code, emit_statement_list(*statement.data.If.body, variable_map,
                                             jump_target_generator));
            code.emplace_back(I::JumpTarget, false_condition);
            break;
        }
        case Statement::While: {
            // A loop is its condition and body compiled as an `if`, with a jump back to the
            // test placed before the `if`'s closing marker.
            const int start_label = jump_target_generator.new_target();
            Statement if_stmt{Statement::If, {}};
            if_stmt.data.If = statement.data.While;
            Code if_code = emit_statement(if_stmt, variable_map, jump_target_generator);
            code.emplace_back(I::JumpTarget, start_label);
            code.insert(code.end(), if_code.begin(), if_code.end() - 1);
            code.emplace_back(I::Jump, start_label);
            code.push_back(if_code.back());
            break;
        }
        case Statement::PrintInt:
            code = emit_expression(*statement.data.expression, variable_map, jump_target_generator);
            code.emplace_back(I::PrintInt);
            break;
    }
    return code;
}

Code emit_expression(const Expression& expression, VariableMap& variable_map,
                     JumpTargetGenerator& jump_target_generator) {
    Code code;
    switch (expression.type) {
        case Expression::Literal: code.emplace_back(I::Push, expression.data.literal); break;
        case Expression::Boolean:
            code = emit_boolean_expression(*expression.data.boolean_expression, variable_map,
                                           jump_target_generator);
            break;
        case Expression::VariableValue:
            code.emplace_back(I::Push, address_of(variable_map, expression.data.variable->label));
            code.emplace_back(I::Load);
            break;
        case Expression::Addition:
        case Expression::Subtraction: {
            Code left_operand = emit_expression(*expression.data.Addition.left, variable_map,
                                                jump_target_generator);
            Code right_operand = emit_expression(*expression.data.Addition.right, variable_map,
                                                 jump_target_generator);
            code = std::move(left_operand);
            append(code, right_operand);
            code.emplace_back(expression.type == Expression::Addition ? I::Add : I::Sub);
            break;
        }
    }
    return code;
}

Code emit_boolean_expression(const BooleanExpression& expression, VariableMap& variable_map,
                             JumpTargetGenerator& jump_target_generator) {
    Code code;
    switch (expression.type) {
        case BooleanExpression::True: code.emplace_back(I::Push, 1); break;
        case BooleanExpression::False: code.emplace_back(I::Push, 0); break;
        case BooleanExpression::LessThan: {
            // right - left > 0 exactly when left < right (for differences that fit in 32 bits).
            const int false_condition = jump_target_generator.new_target();
            const int end = jump_target_generator.new_target();
            Code left_expression = emit_expression(*expression.data.LessThan.left, variable_map,
                                                   jump_target_generator);
            Code right_expression = emit_expression(*expression.data.LessThan.right, variable_map,
                                                    jump_target_generator);
            code = std::move(right_expression);
            append(code, left_expression);
            code.insert(code.end(),
                        {I(I::Sub), I(I::Jumpleq, false_condition), I(I::Push, 1), I(I::Jump, end),
                         I(I::JumpTarget, false_condition), I(I::Push, 0), I(I::JumpTarget, end)});
            break;
        }
        case BooleanExpression::And: {
            Code left_expression = emit_boolean_expression(*expression.data.And.left, variable_map,
                                                           jump_target_generator);
            Code right_expression = emit_boolean_expression(*expression.data.And.right,
                                                            variable_map, jump_target_generator);
            const int false_condition = jump_target_generator.new_target();
            const int end = jump_target_generator.new_target();
            code = std::move(left_expression);
            code.emplace_back(I::Jumpleq, false_condition);
            append(code, right_expression);
            code.insert(code.end(),
                        {I(I::Jumpleq, false_condition), I(I::Push, 1), I(I::Jump, end),
                         I(I::JumpTarget, false_condition), I(I::Push, 0), I(I::JumpTarget, end)});
            break;
        }
        case BooleanExpression::Not: {
            const int false_condition = jump_target_generator.new_target();
            const int end = jump_target_generator.new_target();
            code = emit_boolean_expression(*expression.data.negatable_expression, variable_map,
                                           jump_target_generator);
            code.insert(code.end(),
                        {I(I::Jumpleq, false_condition), I(I::Push, 0), I(I::Jump, end),
                         I(I::JumpTarget, false_condition), I(I::Push, 1), I(I::JumpTarget, end)});
            break;
        }
        case BooleanExpression::Or: {
            // left or right == not (not left and not right); the And keeps the short circuit.
            auto negate_left = std::make_unique<BooleanExpression>();
            negate_left->type = BooleanExpression::Not;
            negate_left->data.negatable_expression = expression.data.Or.left;
            auto negate_right = std::make_unique<BooleanExpression>();
            negate_right->type = BooleanExpression::Not;
            negate_right->data.negatable_expression = expression.data.Or.right;
            auto not_left_and_not_right = std::make_unique<BooleanExpression>();
            not_left_and_not_right->type = BooleanExpression::And;
            not_left_and_not_right->data.And = {negate_left.get(), negate_right.get()};
            BooleanExpression outer_negation{BooleanExpression::Not, {}};
            outer_negation.data.negatable_expression = not_left_and_not_right.get();
            code = emit_boolean_expression(outer_negation, variable_map, jump_target_generator);
            break;
        }
        case BooleanExpression::Equals: {
            // Two integers are equal when neither is less than the other.
            auto left_less_than_right = std::make_unique<BooleanExpression>();
            left_less_than_right->type = BooleanExpression::LessThan;
            left_less_than_right->data.LessThan = {expression.data.Equals.left,
                                                   expression.data.Equals.right};
            auto right_less_than_left = std::make_unique<BooleanExpression>();
            right_less_than_left->type = BooleanExpression::LessThan;
            right_less_than_left->data.LessThan = {expression.data.Equals.right,
                                                   expression.data.Equals.left};
            auto not_left_less = std::make_unique<BooleanExpression>();
            not_left_less->type = BooleanExpression::Not;
            not_left_less->data.negatable_expression = left_less_than_right.get();
            auto not_right_less = std::make_unique<BooleanExpression>();
            not_right_less->type = BooleanExpression::Not;
            not_right_less->data.negatable_expression = right_less_than_left.get();
            BooleanExpression outer_and{BooleanExpression::And, {}};
            outer_and.data.And = {not_left_less.get(), not_right_less.get()};
            code = emit_boolean_expression(outer_and, variable_map, jump_target_generator);
            break;
        }
    }
    return code;
}

Code emit(const StatementList* ast) {
    VariableMap map;
    JumpTargetGenerator jump_target_generator;
    Code bytecode_with_jump_placeholders = emit_statement_list(*ast, map, jump_target_generator);
    return calculate_jumps(std::move(bytecode_with_jump_placeholders));
}

Code calculate_jumps(Code bytecode) {
    std::map<int, int> jump_map;
    int seen_targets = 0;
    for (std::size_t i = 0; i < bytecode.size(); ++i) {
        if (bytecode[i].type == I::JumpTarget) {
            jump_map[bytecode[i].opt_data] = static_cast<int>(i) - seen_targets;
            ++seen_targets;
        }
    }
    for (StackmachineInstruction& instruction : bytecode) {
        if (instruction.type == I::Jump || instruction.type == I::Jumpleq) {
            instruction.opt_data = jump_map[instruction.opt_data];
        }
    }
    std::erase_if(bytecode, IsJumpTarget{});
    return bytecode;
}

// ---- Checks before compiling -----------------------------------------------------------------

namespace {

constexpr std::uint64_t size_cap = max_bytecode_size + 1;

std::uint64_t capped(std::uint64_t value) {
    return value > size_cap ? size_cap : value;
}

std::uint64_t size_of(const Expression& expression);

// Sizes without the markers, which resolution removes.
std::uint64_t size_of(const BooleanExpression& condition) {
    switch (condition.type) {
        case BooleanExpression::True:
        case BooleanExpression::False: return 1;
        case BooleanExpression::LessThan:
            return capped(size_of(*condition.data.LessThan.left) +
                          size_of(*condition.data.LessThan.right) + 5);
        case BooleanExpression::Equals:  // and (not <, not <) with each operand twice
            return capped(
                2 * (size_of(*condition.data.Equals.left) + size_of(*condition.data.Equals.right)) +
                23);
        case BooleanExpression::And:
            return capped(size_of(*condition.data.And.left) + size_of(*condition.data.And.right) +
                          5);
        case BooleanExpression::Or:  // not (and (not, not))
            return capped(size_of(*condition.data.Or.left) + size_of(*condition.data.Or.right) +
                          17);
        case BooleanExpression::Not:
            return capped(size_of(*condition.data.negatable_expression) + 4);
    }
    return 0;
}

std::uint64_t size_of(const Expression& expression) {
    switch (expression.type) {
        case Expression::Literal: return 1;
        case Expression::VariableValue: return 2;
        case Expression::Boolean: return size_of(*expression.data.boolean_expression);
        case Expression::Addition:
        case Expression::Subtraction:
            return capped(size_of(*expression.data.Addition.left) +
                          size_of(*expression.data.Addition.right) + 1);
    }
    return 0;
}

std::uint64_t size_of(const StatementList& list) {
    std::uint64_t total = 0;
    for (const Statement* statement : list.list) {
        switch (statement->type) {
            case Statement::Declaration: break;
            case Statement::Assignment:
                total += size_of(*statement->data.Assignment.expression) + 2;
                break;
            case Statement::If:
                total +=
                    size_of(*statement->data.If.expression) + 1 + size_of(*statement->data.If.body);
                break;
            case Statement::While:
                total += size_of(*statement->data.While.expression) + 2 +
                         size_of(*statement->data.While.body);
                break;
            case Statement::PrintInt: total += size_of(*statement->data.expression) + 1; break;
        }
        total = capped(total);
    }
    return total;
}

// Walks the tree in the code generator's order, tracking which names have had their `var`.
class UndeclaredFinder {
public:
    std::vector<const Variable*> found;

    void statements(const StatementList& list) {
        for (const Statement* statement : list.list) {
            switch (statement->type) {
                case Statement::Declaration:
                    declared_.insert(statement->data.variable->label);
                    break;
                case Statement::Assignment:
                    expression(*statement->data.Assignment.expression);
                    use(statement->data.Assignment.variable);
                    break;
                case Statement::If:
                case Statement::While:
                    condition(*statement->data.If.expression);
                    statements(*statement->data.If.body);
                    break;
                case Statement::PrintInt: expression(*statement->data.expression); break;
            }
        }
    }

private:
    void use(const Variable* variable) {
        if (!declared_.contains(variable->label))
            found.push_back(variable);
    }
    void expression(const Expression& node) {
        switch (node.type) {
            case Expression::Literal: break;
            case Expression::VariableValue: use(node.data.variable); break;
            case Expression::Boolean: condition(*node.data.boolean_expression); break;
            case Expression::Addition:
            case Expression::Subtraction:
                expression(*node.data.Addition.left);
                expression(*node.data.Addition.right);
                break;
        }
    }
    void condition(const BooleanExpression& node) {
        switch (node.type) {
            case BooleanExpression::True:
            case BooleanExpression::False: break;
            case BooleanExpression::Equals:
            case BooleanExpression::LessThan:
                expression(*node.data.Equals.left);
                expression(*node.data.Equals.right);
                break;
            case BooleanExpression::And:
            case BooleanExpression::Or:
                condition(*node.data.And.left);
                condition(*node.data.And.right);
                break;
            case BooleanExpression::Not: condition(*node.data.negatable_expression); break;
        }
    }

    std::unordered_set<std::string> declared_;
};

}  // namespace

std::uint64_t bytecode_size(const StatementList& program) {
    return size_of(program);
}

std::vector<const Variable*> undeclared_uses(const StatementList& program) {
    UndeclaredFinder finder;
    finder.statements(program);
    return std::move(finder.found);
}

}  // namespace vmlab
