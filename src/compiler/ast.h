// The syntax tree: plain records, each a kind tag and a union whose meaningful member the tag
// names. The records own nothing; a SyntaxTree owns every node of one parse and frees them
// together.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/diagnostic.h"
#include "util/memory_advice.h"
#include "util/position_map.h"

namespace vmlab {

// The stretch of source a construct covers: its first character, and the position just past
// its last one.
struct SourceSpan {
    SourcePosition begin;
    SourcePosition end;
    friend bool operator==(const SourceSpan&, const SourceSpan&) = default;
};

// The same as byte offsets into the text the tree was parsed from; a tree keeps its spans so
// (8 bytes a node) and tells lines and columns through its PositionMap.
struct OffsetSpan {
    static constexpr std::uint32_t unset = UINT32_MAX;
    std::uint32_t begin = unset;
    std::uint32_t end = unset;
};

struct Statement;
struct Expression;
struct BooleanExpression;

struct Variable {
    std::string label;  // its own copy of the name (short names fit the string's own buffer)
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

// The nodes of one kind, with the span of each beside it: an arena of blocks that never move
// and double in size, so that a node costs its own size and no allocation, and is found again
// from its address by a search over a few blocks (no table keyed by address, which would cost
// more than the node itself). Spans are stored only once one is set, so a tree parsed without
// positions holds none.
template <typename Node>
class NodeStore {
public:
    Node& add() {
        if (filling_ == blocks_.size() ||
            blocks_[filling_].nodes.size() == blocks_[filling_].nodes.capacity()) [[unlikely]]
            next_block();
        return blocks_[filling_].nodes.emplace_back();
    }

    // Drops every node but keeps the blocks, so that the next nodes take the same memory.
    void recycle() {
        for (std::size_t i = 0; i < blocks_.size() && i <= filling_; ++i) {
            blocks_[i].nodes.clear();
            blocks_[i].spans.clear();
        }
        filling_ = 0;
    }

    void set_span(const Node* node, OffsetSpan span) {
        if (auto [block, index] = locate(node); block != nullptr) {
            std::vector<OffsetSpan>& spans = block->spans;
            if (spans.capacity() == 0) {  // once: the block's own size
                spans.reserve(block->nodes.capacity());
                expect_dense_use(spans.data(), spans.capacity() * sizeof(OffsetSpan));
            }
            // Nodes are mostly given their spans in the order they were made.
            if (index == spans.size())
                spans.push_back(span);
            else if (index < spans.size())
                spans[index] = span;
            else {
                spans.resize(index);
                spans.push_back(span);
            }
        }
    }

    OffsetSpan span_of(const Node* node) const {
        auto [block, index] = locate(node);
        return block == nullptr || index >= block->spans.size() ? OffsetSpan{}
                                                                : block->spans[index];
    }

private:
    static constexpr std::size_t first_block = 64;

    struct Block {
        std::vector<Node> nodes;  // reserved once: emplace_back never moves a node
        std::vector<OffsetSpan> spans;
    };

    // Moves filling_ to a block with room, the next one kept from before or a new one.
    void next_block() {
        while (filling_ < blocks_.size() &&
               blocks_[filling_].nodes.size() == blocks_[filling_].nodes.capacity())
            ++filling_;
        if (filling_ == blocks_.size()) {
            Block& block = blocks_.emplace_back();
            block.nodes.reserve(first_block << std::min<std::size_t>(blocks_.size() - 1, 16));
            expect_dense_use(block.nodes.data(), block.nodes.capacity() * sizeof(Node));
        }
    }

    template <typename Self>
    static auto locate_in(Self& self, const Node* node) {
        using BlockPtr = decltype(&self.blocks_.front());
        const std::less<const Node*> before;
        // The block being filled is the largest in use and the one the parser is adding to:
        // the search starts there (the blocks after it are empty).
        for (std::size_t i = std::min(self.filling_ + 1, self.blocks_.size()); i-- > 0;) {
            auto& block = self.blocks_[i];
            const Node* begin = block.nodes.data();
            if (!before(node, begin) && before(node, begin + block.nodes.size()))
                return std::pair<BlockPtr, std::size_t>{&block,
                                                        static_cast<std::size_t>(node - begin)};
        }
        return std::pair<BlockPtr, std::size_t>{nullptr, 0};
    }
    std::pair<Block*, std::size_t> locate(const Node* node) { return locate_in(*this, node); }
    std::pair<const Block*, std::size_t> locate(const Node* node) const {
        return locate_in(*this, node);
    }

    std::vector<Block> blocks_;
    std::size_t filling_ = 0;  // the block new nodes go to; the ones after it are empty
};

// Owner of the nodes of one parse. Nodes live as long as the tree and are freed with it; node
// addresses never move.
class SyntaxTree {
public:
    StatementList* root = nullptr;

    StatementList* new_statement_list() { return &statement_lists_.add(); }
    Statement* new_statement(Statement::Type type) {
        Statement& node = statements_.add();
        node.type = type;
        node.data.Assignment = {nullptr, nullptr};
        return &node;
    }
    Expression* new_expression(Expression::Type type) {
        Expression& node = expressions_.add();
        node.type = type;
        node.data.Addition = {nullptr, nullptr};
        return &node;
    }
    BooleanExpression* new_boolean_expression(BooleanExpression::Type type) {
        BooleanExpression& node = boolean_expressions_.add();
        node.type = type;
        node.data.Equals = {nullptr, nullptr};
        return &node;
    }
    // A variable named by the text at `offset` (its span runs to the end of the name).
    Variable* new_variable(std::string_view label, std::uint32_t offset = OffsetSpan::unset) {
        Variable* node = &variables_.add();
        node->label.assign(label);
        if (offset != OffsetSpan::unset && positions_ != nullptr)
            variables_.set_span(node, {offset, offset + static_cast<std::uint32_t>(label.size())});
        return node;
    }

    // Where the name of a variable node stands in the source; {1, 1} when the tree was parsed
    // without positions.
    SourcePosition position_of(const Variable* variable) const { return span_of(variable).begin; }

    // The source each node was parsed from; {1:1, 1:1} for a node parsed without positions or
    // not of this tree. A parenthesised construct is the node inside the parentheses, and
    // covers that much.
    SourceSpan span_of(const StatementList* node) const {
        return located(statement_lists_.span_of(node));
    }
    SourceSpan span_of(const Statement* node) const { return located(statements_.span_of(node)); }
    SourceSpan span_of(const Expression* node) const { return located(expressions_.span_of(node)); }
    SourceSpan span_of(const BooleanExpression* node) const {
        return located(boolean_expressions_.span_of(node));
    }
    SourceSpan span_of(const Variable* node) const { return located(variables_.span_of(node)); }

    // Where a node begins; `hint` as PositionMap::at's, for a walk in source order.
    template <typename Node>
    SourcePosition begin_of(const Node* node, std::size_t& hint) const {
        const OffsetSpan span = store(node).span_of(node);
        if (positions_ == nullptr || span.begin == OffsetSpan::unset)
            return {};
        return positions_->at(span.begin, hint);
    }

    // Drops every node (root included), keeping their memory for the next ones: a tree that
    // holds one statement at a time costs the memory of the largest.
    void recycle() {
        root = nullptr;
        statement_lists_.recycle();
        statements_.recycle();
        expressions_.recycle();
        boolean_expressions_.recycle();
        variables_.recycle();
    }

    // Spans are kept only by a tree that has the map of its text (parse() keeps none). Setting
    // the span of a node of another tree does nothing.
    void set_positions(std::shared_ptr<const PositionMap> positions) {
        positions_ = std::move(positions);
    }
    bool has_positions() const { return positions_ != nullptr; }
    // Whether a span set on a node of this kind is kept. A tree may keep those of statements
    // and names alone, which are all that messages about a program point at (a line table
    // needs the others).
    template <typename Node>
    bool keeps_span() const {
        return positions_ != nullptr &&
               (all_spans_ || std::is_same_v<Node, Statement> || std::is_same_v<Node, Variable>);
    }
    void keep_spans_of_statements_and_names_only() { all_spans_ = false; }
    template <typename Node>
    void set_span(const Node* node, OffsetSpan span) {
        if (keeps_span<Node>())
            store(node).set_span(node, span);
    }

private:
    SourceSpan located(OffsetSpan span) const {
        if (positions_ == nullptr || span.begin == OffsetSpan::unset)
            return {};
        std::size_t hint = 0;
        const SourcePosition begin = positions_->at(span.begin, hint);
        return {begin, positions_->at(span.end, hint)};
    }

    NodeStore<StatementList>& store(const StatementList*) { return statement_lists_; }
    NodeStore<Statement>& store(const Statement*) { return statements_; }
    NodeStore<Expression>& store(const Expression*) { return expressions_; }
    NodeStore<BooleanExpression>& store(const BooleanExpression*) { return boolean_expressions_; }
    NodeStore<Variable>& store(const Variable*) { return variables_; }
    const NodeStore<StatementList>& store(const StatementList*) const { return statement_lists_; }
    const NodeStore<Statement>& store(const Statement*) const { return statements_; }
    const NodeStore<Expression>& store(const Expression*) const { return expressions_; }
    const NodeStore<BooleanExpression>& store(const BooleanExpression*) const {
        return boolean_expressions_;
    }
    const NodeStore<Variable>& store(const Variable*) const { return variables_; }

    std::shared_ptr<const PositionMap> positions_;
    bool all_spans_ = true;
    NodeStore<StatementList> statement_lists_;
    NodeStore<Statement> statements_;
    NodeStore<Expression> expressions_;
    NodeStore<BooleanExpression> boolean_expressions_;
    NodeStore<Variable> variables_;
};

}  // namespace vmlab
