/*
 * Tests the bytecode checks from two sides. Source text goes through the parser and emit, and
 * verify must accept the result; hand-written programs go through verify at both levels, and the
 * exact index and message must match. The last tests look at stack_depths directly, which gives
 * the stack depth before each instruction.
 */
#include "analysis/verify.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "compiler/compiler.h"
#include "compiler/frontend.h"
#include "support/printers.h"
#include "support/process.h"

namespace vmlab {

// Lets GoogleTest show a finding readably when a comparison fails. It is found through the
// argument's namespace, so it must stay in vmlab itself and not move into the unnamed namespace
// below.
void PrintTo(const VerifyError& error, std::ostream* out) {
    *out << error.index << ": " << error.message;
}

namespace {

using test_support::read_file;

using I = StackmachineInstruction;
using Code = std::vector<StackmachineInstruction>;

// The streamed message is evaluated only when the expectation fails, so parsed.error is
// dereferenced only if there is an error.
Code compiled(const std::string& source) {
    ParseResult parsed = parse_source(source);
    EXPECT_FALSE(parsed.error) << source << ": " << parsed.error->message;
    return emit(parsed.tree->root);
}

TEST(VerifyCompiledCode, AcceptsEveryConstructOfTheLanguage) {
    // The last source uses x without declaring it and comparisons as operands of +; it is still
    // expected to parse and verify.
    const char* sources[] = {
        "",
        "var x",
        "printint 3",
        "var x x = + 1 2 printint - x 7",
        "if false printint 3",
        "if < 1 2 printint 1 printint 2",
        "var i i = 3 while < 0 i printint i i = - i 1",
        "while and < 1 2 not == 3 4 ( printint 1 ) printint 2",
        "printint == 3 3 printint or false true printint not < 2 1",
        "var a a = 0 while < a 3 var b b = 0 a = + a 1 while < b 2 b = + b 1 printint a",
        "if or == 1 2 and true false if not not true printint + 9 == 1 < 2 x",
    };
    for (const char* source : sources)
        EXPECT_EQ(verify(compiled(source)), std::nullopt) << source;
}

TEST(VerifyCompiledCode, AcceptsTheExamples) {
    for (const char* name : {"conditions", "nested_loops", "print_countdown", "sum_to_ten"}) {
        const std::string path = std::string(VMLAB_SOURCE_DIR) + "/examples/" + name + ".vml";
        const std::string source = read_file(path);
        // An empty source verifies without a finding, as "" does in the test above, so an empty
        // read has to fail here or the example would pass unchecked.
        ASSERT_FALSE(source.empty()) << path;
        EXPECT_EQ(verify(compiled(source)), std::nullopt) << path;
    }
}

// One program with the result expected at each level; std::nullopt means that level accepts it.
struct VerifyCase {
    const char* what;
    Code program;
    std::optional<VerifyError> basic;  // the basic check's finding
    std::optional<VerifyError> shape;  // the compiler-shape check's finding
    friend void PrintTo(const VerifyCase& c, std::ostream* out) { *out << c.what; }
};

class VerifyBytecode : public testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyBytecode, ReportsTheFirstProblemAtItsIndex) {
    const VerifyCase& c = GetParam();
    EXPECT_EQ(verify(c.program, VerifyLevel::basic), c.basic) << c.what;
    EXPECT_EQ(verify(c.program, VerifyLevel::compiler_shape), c.shape) << c.what;
}

// A target may equal the program's size, meaning its end: with two instructions 2 is allowed and 3
// is reported. The basic level accepts programs that fail only on stack depth or a label marker.
// In the joining branches, Push and Jumpleq leave depth 0, so index 3 is reached with 0 by the
// jump and with 1 through the Push at 2. In the lowest-index case the path runs 0, 3, 1, 2; the
// shape check reports the Drop at 1, while basic, which ignores depth, reports the jump at 2.
const VerifyCase verify_cases[] = {
    {"empty program", {}, std::nullopt, std::nullopt},
    {"jump to the end", {I(I::Jump, 1)}, std::nullopt, std::nullopt},
    {"jump past the end",
     {I(I::Push, 1), I(I::Jumpleq, 3)},
     VerifyError{1, "jump target 3 outside the program (0 to 2)"},
     VerifyError{1, "jump target 3 outside the program (0 to 2)"}},
    {"negative jump target",
     {I(I::Jump, -1)},
     VerifyError{0, "jump target -1 outside the program (0 to 1)"},
     VerifyError{0, "jump target -1 outside the program (0 to 1)"}},
    {"unknown opcode",
     {I(I::Push, 1), I(static_cast<I::Type>(14)), I(I::Drop)},
     VerifyError{1, "unknown opcode 14"},
     VerifyError{1, "unknown opcode 14"}},
    {"negative opcode",
     {I(static_cast<I::Type>(-1))},
     VerifyError{0, "unknown opcode -1"},
     VerifyError{0, "unknown opcode -1"}},
    {"label marker",
     {I(I::Push, 0), I(I::Jumpleq, 2), I(I::JumpTarget, 0)},
     std::nullopt,
     VerifyError{2, "label marker left in the program"}},
    {"pop from an empty stack",
     {I(I::Push, 1), I(I::PrintInt), I(I::PrintInt)},
     std::nullopt,
     VerifyError{2, "takes 1 value from a stack of 0 values"}},
    {"add with one value",
     {I(I::Push, 1), I(I::Add), I(I::PrintInt)},
     std::nullopt,
     VerifyError{1, "takes 2 values from a stack of 1 value"}},
    // The machine lets Copy, Over and Swap pass on a short stack; the code generator's code
    // never relies on that.
    {"swap with one value",
     {I(I::Push, 1), I(I::Swap), I(I::Drop)},
     std::nullopt,
     VerifyError{1, "takes 2 values from a stack of 1 value"}},
    {"copy on an empty stack",
     {I(I::Copy)},
     std::nullopt,
     VerifyError{0, "takes 1 value from a stack of 0 values"}},
    {"value left at the end",
     {I(I::Push, 1), I(I::Copy), I(I::PrintInt)},
     std::nullopt,
     VerifyError{2, "program ends with 1 value on the stack"}},
    {"value left by a jump to the end",
     {I(I::Push, 1), I(I::Jump, 2)},
     std::nullopt,
     VerifyError{1, "program ends with 1 value on the stack"}},
    {"value left at a halt",
     {I(I::Push, 1), I(I::Halt), I(I::Drop)},
     std::nullopt,
     VerifyError{1, "halts with 1 value on the stack"}},
    // A hand-written loop that pushes a value per pass: valid for the machine, not of the
    // code generator's shape.
    {"loop that grows the stack",
     {I(I::Push, 1), I(I::Jump, 0)},
     std::nullopt,
     VerifyError{0, "reached with stack depth 0 and with 1"}},
    {"branches that join with different depths",
     {I(I::Push, 0), I(I::Jumpleq, 3), I(I::Push, 5), I(I::Push, 1), I(I::PrintInt)},
     std::nullopt,
     VerifyError{3, "reached with stack depth 0 and with 1"}},
    {"problems are reported lowest index first, whatever order the walk finds them in",
     {I(I::Jump, 3), I(I::Drop), I(I::Jump, 7), I(I::Jump, 1)},
     VerifyError{2, "jump target 7 outside the program (0 to 4)"},
     VerifyError{1, "takes 1 value from a stack of 0 values"}},
    {"unreachable code is not analysed",
     {I(I::Jump, 2), I(I::Drop), I(I::Push, 1), I(I::PrintInt)},
     std::nullopt,
     std::nullopt},
};

// Without this line the table's cases would not run. Default test names end in the row's position,
// so inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, VerifyBytecode, testing::ValuesIn(verify_cases));

TEST(StackDepths, GivesTheDepthBeforeEachInstruction) {
    // A loop whose test pushes and whose Jumpleq pops; nothing after the Halt is reached.
    const Code program = {I(I::Push, 1), I(I::Jumpleq, 5), I(I::Push, 2), I(I::PrintInt),
                          I(I::Jump, 0), I(I::Halt),       I(I::Push, 3)};
    // Jumpleq pops the pushed value, so both 2 and 5 start at depth 0, and the Jump returns to 0
    // at the depth it began with. The unreached Push gets -1.
    EXPECT_EQ(stack_depths(program), (std::vector<int>{0, 1, 0, 1, 0, 0, -1}));
}

TEST(StackDepths, KeepsTheFirstDepthWhereTheyDisagree) {
    // The jump comes back to index 0 with depth 1, but the 0 from the start stays.
    EXPECT_EQ(stack_depths({I(I::Push, 1), I(I::Jump, 0)}), (std::vector<int>{0, 1}));
    // Drop has nothing to take, so the walk stops there and the Push after it counts as unreached.
    EXPECT_EQ(stack_depths({I(I::Drop), I(I::Push, 1)}), (std::vector<int>{0, -1}));
}

}  // namespace
}  // namespace vmlab
