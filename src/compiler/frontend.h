// The front end: the tokenizer and the recursive-descent parser of the prefix-notation
// language.
//
// The work is done by a checked core that reports the first problem as a Diagnostic (message,
// line, column) and never prints or ends the process; tokenize() and parse() are thin wrappers
// over it with the classic console behaviour (print and exit on an illegal character; print
// "error" and recover from a missing token).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/ast.h"
#include "util/diagnostic.h"
#include "util/position_map.h"

namespace vmlab {

struct Token {
    enum Type : std::int32_t {
        Keyword = 0,           // var, if, while, printint
        Assignment = 1,        // =
        Operator = 2,          // < - + == and or not
        LeftParenthesis = 3,   // (
        RightParenthesis = 4,  // )
        Number = 5,            // a run of digits, exactly as written
        Label = 6,             // any other run of letters
        Boolean = 7,           // true, false
    };

    Type type;
    std::string text;

    Token(Type type) : type(type) {}  // NOLINT: implicit, as a plain record's constructor
    Token(Type type, std::string text) : type(type), text(std::move(text)) {}

    friend bool operator==(const Token&, const Token&) = default;
};

// The enumerator name of a token kind ("Keyword", "LeftParenthesis", ...).
std::string_view token_type_name(Token::Type type);

// How a token reads in a message: its text, or "(", ")", "=" for the kinds without text.
std::string token_display(const Token& token);

// ---- Checked core --------------------------------------------------------------------------

struct TokenizeResult {
    std::vector<Token> tokens;
    std::vector<SourcePosition> positions;  // positions[i] is where tokens[i] starts
    SourcePosition end;                     // just past the last character of the text
    std::optional<Diagnostic> error;        // the first illegal character; tokens then empty
};

TokenizeResult tokenize_checked(std::string_view text);

struct ParseResult {
    std::unique_ptr<SyntaxTree> tree;  // always set; tree->root is the program (or what was
                                       // built before the error)
    std::optional<Diagnostic> error;   // the first syntax error, if any
    // A line indented less than the body it is in (the body runs on to the end of the
    // program, whatever the indentation says): the first such, if any.
    std::vector<Diagnostic> warnings = {};
};

// Strict parse: stops at the first problem, whether a missing token, a token that starts no
// statement or condition, a number out of range, or the end of input where more is needed.
// `positions` and `end` come from tokenize_checked; they may be empty/default, in which case
// positions read 1:1.
ParseResult parse_checked(const std::vector<Token>& tokens,
                          const std::vector<SourcePosition>& positions = {},
                          SourcePosition end = {});

// Tokenize and parse in one go; an illegal character anywhere is the error reported even when
// a syntax error stands before it.
ParseResult parse_source(std::string_view text);

// ---- Compact form ----------------------------------------------------------------------------
// What the pipeline works with: a token as the place of its text in the source (8 bytes, no
// string of its own), and one map of the text's lines, through which every position is told
// only when asked. tokenize_checked and parse_checked above are these with the tokens spelt
// out.

struct SourceToken {
    std::uint32_t offset = 0;
    std::uint32_t packed = 0;  // length << 3 | type

    SourceToken() = default;
    SourceToken(Token::Type type, std::uint32_t offset, std::uint32_t length)
        : offset(offset), packed(length << 3 | static_cast<std::uint32_t>(type)) {}
    Token::Type type() const { return static_cast<Token::Type>(packed & 7); }
    std::uint32_t length() const { return packed >> 3; }
    std::uint32_t end() const { return offset + length(); }
};

// Texts up to this size fit the compact form (offsets and lengths of 29 bits); a larger one is
// refused as too large.
inline constexpr std::size_t max_source_size = (std::size_t{1} << 29) - 1;

struct SourceTokens {
    std::vector<SourceToken> tokens;
    std::shared_ptr<const PositionMap> positions;  // of the text the offsets point into
    std::uint32_t end = 0;                         // the text's length
    std::optional<Diagnostic> error;               // as TokenizeResult's; tokens then empty
};

// The tokens of a text; a token's text (as token_display writes it) is text.substr(offset,
// length).
SourceTokens tokenize_source(std::string_view text);

// The same tokens as records, with their positions.
TokenizeResult spell_out(std::string_view text, const SourceTokens& tokens);

// parse_checked over the compact form of `text`; the tree keeps the map of its positions.
ParseResult parse_tokens(std::string_view text, const SourceTokens& tokens);

// A program parsed one top-level statement at a time, for a caller that needs each statement
// only until the next: the tree holds the statement last returned and nothing else, and the
// text is tokenized as the parser reaches it, so that the nodes and tokens in use take the
// memory of the largest statement and stay in the cache. The statements (bodies flattened, as
// next() says), and the syntax error, are those parse_source would give, up to an illegal
// character: the tokens then end before it (met_illegal_character), and the caller reports the
// tokenizer's error instead. The text must fit the compact form (max_source_size).
class StatementParser {
public:
    // The tree keeps the spans of every node, or (without all_spans) of its statements and
    // names alone.
    StatementParser(std::string_view text, bool all_spans);
    ~StatementParser();
    StatementParser(const StatementParser&) = delete;
    StatementParser& operator=(const StatementParser&) = delete;

    // The next statement, its nodes taking the place of the last one's; nullptr at the end of
    // the tokens and at the first syntax error. An if or while comes with an empty body and
    // opens_body() set: the statements next() returns after it, to the end, are its body (a
    // body runs to the end of the program), so that nesting costs no more than a flat list.
    const Statement* next();
    bool opens_body() const;
    // ParseResult::warnings' line indented less than its body, once the statements up to it
    // have been returned.
    const std::optional<Diagnostic>& dedent() const;
    // Where the program's list stands, as the tree's root gives it: from its first token to
    // the end of its last (the text's end, twice, when it has none).
    SourceSpan program_span() const;
    // The syntax error that stopped next(), with its hints.
    const std::optional<Diagnostic>& error() const { return error_; }
    bool met_illegal_character() const;
    const SyntaxTree& tree() const { return *tree_; }
    // How many tokens the statement last returned has, and whether one of them is `==`.
    std::size_t token_count() const { return iter_ - first_; }
    bool holds_equals() const;

private:
    void take_error();

    std::string_view text_;
    std::shared_ptr<const PositionMap> positions_;
    std::unique_ptr<class TokenWindow> tokens_;
    std::unique_ptr<SyntaxTree> tree_;
    std::unique_ptr<class Parser> parser_;
    std::size_t first_ = 0;
    std::size_t iter_ = 0;
    std::optional<Diagnostic> error_;
};

// ---- Classic console interface -------------------------------------------------------------

// Returns the tokens of text. At a character that belongs to no token it writes
// "illegal character: 'c'" and a newline to standard output and ends the process with -1.
std::vector<Token> tokenize(std::string text);

// Lenient parse. Where a ')', a '=' or a variable name is expected and another token stands,
// it writes "error" and a newline to standard output and goes on as if the expected token had
// been there (consuming the one that stands). Where it cannot go on (a token that starts no
// statement or condition, the end of input where more is needed, a number above 2147483647)
// it writes "error" and stops: the result holds the statements completed before that point,
// with the statement being parsed left out.
//
// The nodes belong to a tree kept by the front end until release_tree(root) or the end of the
// process. Nesting is bounded by memory only.
StatementList* parse(std::vector<Token> tokens);

// Frees the tree that parse() or a rule function below returned this node for, at once; any
// other pointer (null included) is left alone.
void release_tree(StatementList* root);
void release_tree(Statement* node);
void release_tree(Expression* node);
void release_tree(BooleanExpression* node);

// How many trees the front end keeps for the calls above (for checks that none is left).
std::size_t kept_tree_count();

using TokenIterator = std::vector<Token>::const_iterator;

// The grammar rules, each consuming exactly its construct from [iter, end) and leaving iter
// on the token after it; lenient as parse() is, and returning nullptr when they cannot go on.
// Each returned node is kept with its tree until release_tree(node), as parse()'s root is.
StatementList* parse_statement_list(TokenIterator& iter, const TokenIterator& end);
Statement* parse_statement(TokenIterator& iter, const TokenIterator& end);
Expression* parse_expression(TokenIterator& iter, const TokenIterator& end);
BooleanExpression* parse_boolean_expression(TokenIterator& iter, const TokenIterator& end);

// The same rules over a vector's plain iterators, as a caller holding a non-const token vector
// writes them.
using MutableTokenIterator = std::vector<Token>::iterator;
StatementList* parse_statement_list(MutableTokenIterator& iter, const MutableTokenIterator& end);
Statement* parse_statement(MutableTokenIterator& iter, const MutableTokenIterator& end);
Expression* parse_expression(MutableTokenIterator& iter, const MutableTokenIterator& end);
BooleanExpression* parse_boolean_expression(MutableTokenIterator& iter,
                                            const MutableTokenIterator& end);

}  // namespace vmlab
