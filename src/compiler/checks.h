// The checks before code generation, on the tree alone: how long the code of a program will be
// (so that a program whose code would pass a limit is refused before any of it is built), and
// which uses of a name read cell 0 for want of a `var` before them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "compiler/ast.h"
#include "compiler/tree_walk.h"

namespace vmlab {

// Instructions each construct adds to the code of its operands, markers left out (resolution
// removes them). The code generator's sequences are checked against these where it builds
// them, and bytecode_size counts with them.
namespace emitted {
// Jumpleq false, Push a, Jump end, (false:) Push b, (end:): a condition's value as 1 or 0.
inline constexpr std::uint64_t select = 4;
inline constexpr std::uint64_t less_than = 1 + select;  // Sub, select
inline constexpr std::uint64_t and_ = 1 + select;       // Jumpleq between, select
inline constexpr std::uint64_t not_ = select;
// not (and (not left) (not right))
inline constexpr std::uint64_t or_ = not_ + and_ + 2 * not_;
// and (not (< l r)) (not (< r l)), each operand compiled twice
inline constexpr std::uint64_t equals = and_ + 2 * (not_ + less_than);
inline constexpr std::uint64_t literal = 1;     // Push
inline constexpr std::uint64_t variable = 2;    // Push cell, Load
inline constexpr std::uint64_t arithmetic = 1;  // Add or Sub
inline constexpr std::uint64_t assignment = 2;  // Push cell, Store
inline constexpr std::uint64_t if_ = 1;         // Jumpleq
inline constexpr std::uint64_t while_ = 2;      // Jumpleq, Jump back
inline constexpr std::uint64_t print = 1;       // PrintInt
}  // namespace emitted

// The length the finished bytecode of a program will have, counted without generating it,
// saturating at max_bytecode_size + 1. `==` compiles each operand twice, so nested equalities
// grow the code exponentially (17 of them in a 100-byte text make 3 M instructions); callers
// that take outside programs compare this to a limit before calling emit.
//
// max_bytecode_size is the most any caller may allow (jump operands and the labelled code's
// indices stay within an int); default_max_bytecode is the limit a compilation has unless its
// caller chooses another: 16 M instructions, 128 MB of code.
inline constexpr std::uint64_t max_bytecode_size = 1u << 30;
inline constexpr std::uint64_t default_max_bytecode = 1u << 24;
std::uint64_t bytecode_size(const StatementList& program);

// The variable nodes that read or write a name with no `var` of it before them in program
// order (they use cell 0), in the order the code generator meets them.
std::vector<const Variable*> undeclared_uses(const StatementList& program);

// The length of a program's finished code, and of its labelled code's markers (so that the
// labelled code is allocated once, at its size).
struct CodeSize {
    std::uint64_t instructions = 0;
    std::uint64_t markers = 0;
};

// The statement to blame when the code of `program` would pass `limit` instructions: the one at
// which the code, counted in program order, passes it, where each statement counts its own
// code (an if or while its condition and jumps, before the statements of its body, which follow
// it); nothing when the code fits, and then `size`, when given, receives its size. So a program
// read a statement at a time is refused at the same statement, as soon as it is met.
std::optional<NodeRef> first_oversized(const StatementList& program, std::uint64_t limit,
                                       CodeSize* size = nullptr);

// first_oversized over a program met one statement at a time (StatementParser, bodies
// flattened): the same culprit, found as the statements come. Its buffers serve every statement.
class CodeMeter {
public:
    explicit CodeMeter(std::uint64_t limit);
    ~CodeMeter();
    CodeMeter(const CodeMeter&) = delete;
    CodeMeter& operator=(const CodeMeter&) = delete;

    // The statement to blame (it, or one inside it) when the program passes the limit with its
    // next statement, whose code would follow `before` instructions (the closing code of the
    // bodies still open included).
    std::optional<NodeRef> culprit(const Statement& statement, std::uint64_t before);

    struct Open;  // a node of the walk that counts, with what its children added up to

private:
    std::uint64_t limit_;
    std::vector<Open> open_;
    std::vector<WalkFrame> frames_;
};

}  // namespace vmlab
