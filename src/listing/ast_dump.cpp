#include "listing/ast_dump.h"

namespace vmlab {

namespace {

class TreeDumper {
public:
    std::string text;

    void statements(const StatementList& list, int depth) {
        for (const Statement* statement : list.list)
            this->statement(*statement, depth);
    }

    void statement(const Statement& node, int depth) {
        switch (node.type) {
            case Statement::Declaration:
                line(depth, "Declaration", node.data.variable->label);
                break;
            case Statement::Assignment:
                line(depth, "Assignment", node.data.Assignment.variable->label);
                expression(*node.data.Assignment.expression, depth + 1);
                break;
            case Statement::If: conditional("If", node.data.If, depth); break;
            case Statement::While: conditional("While", node.data.While, depth); break;
            case Statement::PrintInt:
                line(depth, "PrintInt");
                expression(*node.data.expression, depth + 1);
                break;
        }
    }

    void expression(const Expression& node, int depth) {
        switch (node.type) {
            case Expression::Literal:
                line(depth, "Literal", std::to_string(node.data.literal));
                break;
            case Expression::Boolean:
                line(depth, "Boolean");
                condition(*node.data.boolean_expression, depth + 1);
                break;
            case Expression::VariableValue:
                line(depth, "VariableValue", node.data.variable->label);
                break;
            case Expression::Addition: binary("Addition", node.data.Addition, depth); break;
            case Expression::Subtraction:
                binary("Subtraction", node.data.Subtraction, depth);
                break;
        }
    }

    void condition(const BooleanExpression& node, int depth) {
        switch (node.type) {
            case BooleanExpression::Equals: comparison("Equals", node.data.Equals, depth); break;
            case BooleanExpression::LessThan:
                comparison("LessThan", node.data.LessThan, depth);
                break;
            case BooleanExpression::And: logical("And", node.data.And, depth); break;
            case BooleanExpression::Or: logical("Or", node.data.Or, depth); break;
            case BooleanExpression::Not:
                line(depth, "Not");
                condition(*node.data.negatable_expression, depth + 1);
                break;
            case BooleanExpression::True: line(depth, "True"); break;
            case BooleanExpression::False: line(depth, "False"); break;
        }
    }

private:
    void line(int depth, std::string_view kind, std::string_view detail = {}) {
        text.append(static_cast<std::size_t>(depth) * 2, ' ');
        text += kind;
        if (!detail.empty()) {
            text += ' ';
            text += detail;
        }
        text += '\n';
    }

    void conditional(std::string_view kind, const Statement::ConditionalData& data, int depth) {
        line(depth, kind);
        condition(*data.expression, depth + 1);
        statements(*data.body, depth + 1);
    }

    void binary(std::string_view kind, const Expression::BinaryData& data, int depth) {
        line(depth, kind);
        expression(*data.left, depth + 1);
        expression(*data.right, depth + 1);
    }

    void comparison(std::string_view kind, const BooleanExpression::ComparisonData& data,
                    int depth) {
        line(depth, kind);
        expression(*data.left, depth + 1);
        expression(*data.right, depth + 1);
    }

    void logical(std::string_view kind, const BooleanExpression::LogicalData& data, int depth) {
        line(depth, kind);
        condition(*data.left, depth + 1);
        condition(*data.right, depth + 1);
    }
};

}  // namespace

std::string dump_tree(const StatementList& program) {
    TreeDumper dumper;
    dumper.statements(program, 0);
    return std::move(dumper.text);
}

}  // namespace vmlab
