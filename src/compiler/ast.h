// The syntax tree: plain records, each a kind tag and a union whose meaningful member the tag
// names. The records own nothing; a SyntaxTree owns every node of one parse and frees them
// together.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/diagnostic.h"

namespace vmlab {

// The stretch of source a construct covers: its first character, and the position just past
// its last one.
struct SourceSpan {
    SourcePosition begin;
    SourcePosition end;
    friend bool operator==(const SourceSpan&, const SourceSpan&) = default;
};

struct Statement;
struct Expression;
struct BooleanExpression;

struct Variable {
    std::string label;
};

struct StatementList {
    // Copies share the Statement nodes: copying a list never copies what it points to.
    std::vector<Statement*> list;
};

struct Statement {
    enum Type : std::int32_t { Declaration = 0, Assignment = 1, If = 2, While = 3, PrintInt = 4 };

    struct AssignmentData {
        Variable* variable;
        Expression* expression;
    };
    // If and While share one record type, so a While can be read through its If member.
    struct ConditionalData {
        BooleanExpression* expression;
        StatementList* body;
    };

    Type type;
    union Data {
        Variable* variable;         // Declaration
        Expression* expression;     // PrintInt
        AssignmentData Assignment;  // Assignment
        ConditionalData If;         // If
        ConditionalData While;      // While
    } data;
};

struct Expression {
    enum Type : std::int32_t {
        Literal = 0,
        Boolean = 1,
        VariableValue = 2,
        Addition = 3,
        Subtraction = 4
    };

    struct BinaryData {
        Expression* left;
        Expression* right;
    };

    Type type;
    union Data {
        std::int32_t literal;                   // Literal
        BooleanExpression* boolean_expression;  // Boolean: 1 when true, 0 when false
        Variable* variable;                     // VariableValue
        BinaryData Addition;                    // left + right
        BinaryData Subtraction;                 // left - right
    } data;
};

struct BooleanExpression {
    enum Type : std::int32_t {
        Equals = 0,
        LessThan = 1,
        And = 2,
        Or = 3,
        Not = 4,
        True = 5,
        False = 6
    };

    struct ComparisonData {  // integer operands
        Expression* left;
        Expression* right;
    };
    struct LogicalData {  // condition operands
        BooleanExpression* left;
        BooleanExpression* right;
    };

    Type type;
    union Data {
        ComparisonData Equals;
        ComparisonData LessThan;
        LogicalData And;
        LogicalData Or;
        BooleanExpression* negatable_expression;  // Not
    } data;
};

// Owner of the nodes of one parse. Nodes live as long as the tree and are freed with it; node
// addresses never move, since each kind is kept in a deque.
class SyntaxTree {
public:
    StatementList* root = nullptr;

    StatementList* new_statement_list() { return &statement_lists_.emplace_back(); }
    Statement* new_statement(Statement::Type type) {
        Statement& node = statements_.emplace_back();
        node.type = type;
        node.data.Assignment = {nullptr, nullptr};
        return &node;
    }
    Expression* new_expression(Expression::Type type) {
        Expression& node = expressions_.emplace_back();
        node.type = type;
        node.data.Addition = {nullptr, nullptr};
        return &node;
    }
    BooleanExpression* new_boolean_expression(BooleanExpression::Type type) {
        BooleanExpression& node = boolean_expressions_.emplace_back();
        node.type = type;
        node.data.Equals = {nullptr, nullptr};
        return &node;
    }
    Variable* new_variable(std::string label, SourcePosition where = {}) {
        Variable* node = &variables_.emplace_back(Variable{std::move(label)});
        SourcePosition end = where;
        end.column += static_cast<int>(node->label.size());
        spans_[node] = {where, end};
        return node;
    }

    // Where the name of a variable node stands in the source; {1, 1} when the tree was parsed
    // without positions.
    SourcePosition position_of(const Variable* variable) const { return span_of(variable).begin; }

    // The source each node was parsed from; {1:1, 1:1} for a node parsed without positions. A
    // parenthesised construct is the node inside the parentheses, and covers that much.
    SourceSpan span_of(const StatementList* node) const { return find_span(node); }
    SourceSpan span_of(const Statement* node) const { return find_span(node); }
    SourceSpan span_of(const Expression* node) const { return find_span(node); }
    SourceSpan span_of(const BooleanExpression* node) const { return find_span(node); }
    SourceSpan span_of(const Variable* node) const { return find_span(node); }

    void set_span(const StatementList* node, SourceSpan span) { spans_[node] = span; }
    void set_span(const Statement* node, SourceSpan span) { spans_[node] = span; }
    void set_span(const Expression* node, SourceSpan span) { spans_[node] = span; }
    void set_span(const BooleanExpression* node, SourceSpan span) { spans_[node] = span; }

private:
    std::deque<StatementList> statement_lists_;
    std::deque<Statement> statements_;
    std::deque<Expression> expressions_;
    std::deque<BooleanExpression> boolean_expressions_;
    std::deque<Variable> variables_;
    // One table for every kind: node addresses are distinct across the deques.
    std::unordered_map<const void*, SourceSpan> spans_;

    SourceSpan find_span(const void* node) const {
        auto found = spans_.find(node);
        return found == spans_.end() ? SourceSpan{} : found->second;
    }
};

}  // namespace vmlab
