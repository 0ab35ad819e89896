// Source text through the checked front end, the code generator and a step-limited run.
//
// Invariants: the strict and lenient parsers agree (the same tree and no message when the
// strict one accepts, a message when it rejects); the code of an accepted program has the
// length bytecode_size predicts, no label marker, every jump inside 0..length, and passes the
// verifier, whose stack depths the run then confirms step by step.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

#include "analysis/verify.h"
#include "compiler/checks.h"
#include "compiler/compiler.h"
#include "compiler/frontend.h"
#include "compiler/pipeline.h"
#include "support.h"

namespace vmlab::fuzz {
namespace {

// Far below the compiler's own limit, so that one input stays quick to run.
constexpr std::uint64_t code_limit = 1u << 16;

// These overloads call each other in a cycle (a statement holds a list, a boolean expression holds
// expressions), so they are declared before the first body that needs them.
bool same(const StatementList* a, const StatementList* b);
bool same(const Expression* a, const Expression* b);
bool same(const BooleanExpression* a, const BooleanExpression* b);

// A null on either side counts as a difference, even when both are null. The other overloads keep
// this rule, so a tree with a missing child does not even equal itself.
bool same(const Variable* a, const Variable* b) {
    return a != nullptr && b != nullptr && a->label == b->label;
}

bool same(const Statement* a, const Statement* b) {
    // The types must match before anything else is read, because the type decides which member of
    // data the switch looks at.
    if (a == nullptr || b == nullptr || a->type != b->type)
        return false;
    switch (a->type) {
        case Statement::Declaration: return same(a->data.variable, b->data.variable);
        case Statement::Assignment:
            return same(a->data.Assignment.variable, b->data.Assignment.variable) &&
                   same(a->data.Assignment.expression, b->data.Assignment.expression);
        case Statement::If:
        // A While keeps its condition and body in the same If member. The type test above has
        // already told the two kinds apart, so an If never equals a While with the same parts.
        case Statement::While:
            return same(a->data.If.expression, b->data.If.expression) &&
                   same(a->data.If.body, b->data.If.body);
        case Statement::PrintInt: return same(a->data.expression, b->data.expression);
    }
    // Reached only by a type value outside the cases, which then counts as a difference.
    return false;
}

bool same(const Expression* a, const Expression* b) {
    if (a == nullptr || b == nullptr || a->type != b->type)
        return false;
    switch (a->type) {
        case Expression::Literal: return a->data.literal == b->data.literal;
        case Expression::Boolean:
            return same(a->data.boolean_expression, b->data.boolean_expression);
        case Expression::VariableValue: return same(a->data.variable, b->data.variable);
        case Expression::Addition:
        // Subtraction shares the Addition member. Operands are compared in order, so + 1 2 and + 2
        // 1 are different trees.
        case Expression::Subtraction:
            return same(a->data.Addition.left, b->data.Addition.left) &&
                   same(a->data.Addition.right, b->data.Addition.right);
    }
    return false;
}

bool same(const BooleanExpression* a, const BooleanExpression* b) {
    if (a == nullptr || b == nullptr || a->type != b->type)
        return false;
    switch (a->type) {
        case BooleanExpression::Equals:
        case BooleanExpression::LessThan:
            return same(a->data.Equals.left, b->data.Equals.left) &&
                   same(a->data.Equals.right, b->data.Equals.right);
        case BooleanExpression::And:
        case BooleanExpression::Or:
            return same(a->data.And.left, b->data.And.left) &&
                   same(a->data.And.right, b->data.And.right);
        case BooleanExpression::Not:
            return same(a->data.negatable_expression, b->data.negatable_expression);
        case BooleanExpression::True:
        // The constants have no operands, so matching types settle it.
        case BooleanExpression::False: return true;
    }
    return false;
}

bool same(const StatementList* a, const StatementList* b) {
    // Equal sizes are required first, which keeps the index valid for both lists in the loop
    // below.
    if (a == nullptr || b == nullptr || a->list.size() != b->list.size())
        return false;
    for (std::size_t i = 0; i < a->list.size(); ++i) {
        if (!same(a->list[i], b->list[i]))
            return false;
    }
    return true;
}

// Parses the tokens again with the lenient parser, which returns a tree and reports trouble only
// as text on std::cout. Capturing that text is how this function learns whether it accepted the
// input.
void check_lenient_parse(const std::vector<Token>& tokens, const Compilation& strict) {
    std::ostringstream messages;
    std::streambuf* const console = std::cout.rdbuf(messages.rdbuf());
    StatementList* lenient = parse(tokens);
    // The old buffer goes back before the checks. Were it left in place, std::cout would keep
    // pointing into messages after that local stream is destroyed.
    std::cout.rdbuf(console);
    // Exceeding the size limit is not a syntax error: the lenient parser has no such limit passed
    // to it and should still accept the text. The rfind at position 0 tests whether the message
    // starts with that phrase.
    const bool rejected = strict.error && strict.error->message.rfind("program too large", 0) != 0;
    if (rejected) {
        check(!messages.str().empty(), "the lenient parser accepted what the strict one rejected",
              strict.error->message);
    } else {
        check(messages.str().empty(), "the lenient parser rejected what the strict one accepted");
        check(same(strict.tree->root, lenient), "the two parsers built different trees");
    }
    // The tree from parse is released here on both branches, while the strict tree stays with its
    // Compilation.
    release_tree(lenient);
}

void check_code(const std::vector<StackmachineInstruction>& program, std::uint64_t predicted) {
    check(program.size() == predicted, "bytecode_size mispredicted the length",
          std::to_string(predicted) + " vs " + std::to_string(program.size()));
    // Signed, so that it compares directly with a jump's opt_data. The length itself is a legal
    // target, meaning a jump to the end: with 10 instructions, 0 to 10 pass and 11 or -1 fails.
    const auto length = static_cast<std::int64_t>(program.size());
    for (const StackmachineInstruction& instruction : program) {
        check(instruction.type != StackmachineInstruction::JumpTarget, "a label marker is left");
        if (instruction.type == StackmachineInstruction::Jump ||
            instruction.type == StackmachineInstruction::Jumpleq)
            check(instruction.opt_data >= 0 && instruction.opt_data <= length,
                  "a jump leaves the program", std::to_string(instruction.opt_data));
    }
    // The verifier returns a value only when it finds a problem; the report puts the index of the
    // offending instruction before its message.
    if (const auto problem = verify(program))
        violation("the verifier rejected compiled code",
                  std::to_string(problem->index) + ": " + problem->message);
}

}  // namespace
}  // namespace vmlab::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vmlab;
    using namespace vmlab::fuzz;
    // Kept between calls, so one runner serves every input.
    static ReusedStackmachine runner;

    CompileOptions options;
    options.max_bytecode = code_limit;
    const Compilation compiled = compile(as_text(data, size), options);
    // Without tokens there is nothing for either parser to compare, so the input ends here once
    // the empty token list is confirmed.
    if (compiled.tokens.error) {
        check(compiled.tokens.tokens.empty(), "tokens returned beside a tokenizer error");
        return 0;
    }
    // This has to come before the lenient comparison, which dereferences the tree. It applies to
    // rejected programs too, since compiled.error is looked at only later.
    check(compiled.tree != nullptr && compiled.tree->root != nullptr,
          "the parser returned no tree");
    check_lenient_parse(compiled.tokens.tokens, compiled);
    // A syntax error or an exceeded limit stops here, after the parsers were compared but before
    // any check that needs finished code.
    if (compiled.error)
        return 0;

    const std::vector<StackmachineInstruction>& program = compiled.bytecode.code;
    check(compiled.bytecode.positions.size() == program.size(), "a line table of another length");
    // Generates the code a second time straight from the tree, so the pipeline's result is held
    // against an independent call.
    check(program == emit(compiled.tree->root), "the pipeline and emit compiled differently");
    check_code(program, bytecode_size(*compiled.tree->root));
    // Comes last, because the run relies on code that check_code has already put through the
    // verifier.
    run_verified(runner, program);
    return 0;
}
