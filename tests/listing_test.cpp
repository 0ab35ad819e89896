// The stack-machine listing: formatting, strict assembly, and the round trip between them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "compiler/compiler.h"
#include "compiler/frontend.h"
#include "formats/stackmachine_listing_reader.h"
#include "listing/ast_dump.h"
#include "listing/stackmachine_listing.h"

namespace vmlab {

// GoogleTest finds this by argument-dependent lookup, so it stands in vmlab itself and not in the
// unnamed namespace below. Failed comparisons then show instructions as listing text.
void PrintTo(const StackmachineInstruction& instruction, std::ostream* out) {
    *out << format_instruction(instruction);
}

namespace {

using I = StackmachineInstruction;

TEST(Listing, FormatsEveryOpcodeFromTheTable) {
    std::vector<I> program;
    // Every row gets the operand 7, even where the opcode takes none, so the expected text also
    // shows that "copy" or "add" drops it. The text follows the order of the table: a new or moved
    // row must be matched there.
    for (const auto& row : stackmachine_ops)
        program.emplace_back(row.type, 7);
    EXPECT_EQ(format_listing(program),
              "copy\nover\npush 7\ndrop\nswap\nadd\nsub\nload\nstore\njump 7\njumpleq 7\n"
              "jumptarget 7\nhalt\nprintint\n");
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, so
    // negating that literal would give a wider type.
    EXPECT_EQ(format_instruction(I(I::Push, -2147483647 - 1)), "push -2147483648");
    // 99 matches no row of the table, and formatting must still answer with a word.
    EXPECT_EQ(format_instruction(I(static_cast<I::Type>(99))), "unknown");
}

TEST(Listing, AssemblyReadsBackWhatFormattingWrote) {
    const std::vector<std::string> sources = {
        "var i i = 3 while < 0 i printint i i = - i 1",
        "if and true not false printint - 10 4",
        "printint == (+ 1 2) 3 printint or false < 2147483647 0",
    };
    for (const std::string& source : sources) {
        const ParseResult parsed = parse_source(source);
        ASSERT_FALSE(parsed.error) << source;
        VariableMap variables;
        JumpTargetGenerator targets;
        // Two forms of each program make the round trip: the one emit returns, and the one
        // emit_statement_list builds with a variable map and a label generator, both made new for
        // each source.
        for (const auto& program : {emit(parsed.tree->root),
                                    emit_statement_list(*parsed.tree->root, variables, targets)}) {
            const ListingAssembly assembled = assemble_listing(format_listing(program));
            ASSERT_FALSE(assembled.error) << assembled.error->message;
            EXPECT_EQ(assembled.program, program) << source;
        }
    }
}

TEST(Listing, IgnoresBlankLinesCommentsAndExtraSpace) {
    const ListingAssembly assembled =
        assemble_listing("# header\n\n  push\t-5  # a value\r\n\t\nadd#no space\n  # only\njump 0");
    ASSERT_FALSE(assembled.error) << assembled.error->message;
    EXPECT_EQ(assembled.program, (std::vector<I>{I(I::Push, -5), I(I::Add), I(I::Jump, 0)}));
    EXPECT_TRUE(assemble_listing("").program.empty());
}

TEST(Listing, RejectsWhatTheFormatCannotMean) {
    struct Case {
        std::string text;
        std::string message;
        SourcePosition position;
    };
    // Positions are line and column counted from 1. "  jumpleq" is nine characters long, so its
    // missing number is reported at column 10, just past the end. The last two cases differ in
    // size: one number is a single step below the int range, the other too long even for 64 bits.
    const std::vector<Case> cases = {
        {"push 1\nPUSH 1", "unknown instruction 'PUSH'", {2, 1}},
        {"  jumpleq", "expected a number after 'jumpleq' but found the end of the line", {1, 10}},
        {"add 1", "unexpected '1' after 'add'", {1, 5}},
        {"push 1 2", "expected the end of the line after '1' but found '2'", {1, 8}},
        {"push 1+", "expected a number after 'push' but found '1+'", {1, 6}},
        {"push 0x10", "expected a number after 'push' but found '0x10'", {1, 6}},
        {"jumptarget --1", "expected a number after 'jumptarget' but found '--1'", {1, 12}},
        {"push -2147483649",
         "number -2147483649 is out of range (-2147483648 to 2147483647)",
         {1, 6}},
        {"push 99999999999999999999",
         "number 99999999999999999999 is out of range (-2147483648 to 2147483647)",
         {1, 6}},
    };
    for (const Case& test : cases) {
        const ListingAssembly assembled = assemble_listing(test.text);
        ASSERT_TRUE(assembled.error) << test.text;
        EXPECT_EQ(assembled.error->message, test.message);
        EXPECT_EQ(assembled.error->position, test.position) << test.text;
        EXPECT_TRUE(assembled.program.empty());
    }
}

TEST(ListingLabels, ResolveToIndicesAndDropTheMarkersWithTheirLines) {
    ListingAssembly assembly =
        assemble_listing("jumptarget 7\npush 1\njumpleq 9\njump 7\njumptarget 9\nhalt");
    ASSERT_FALSE(assembly.error);
    const LabelResolution resolution = resolve_listing_labels(assembly);
    EXPECT_FALSE(resolution.error);
    EXPECT_TRUE(resolution.warnings.empty());
    EXPECT_EQ(assembly.program,
              (std::vector<I>{I(I::Push, 1), I(I::Jumpleq, 3), I(I::Jump, 0), I(I::Halt)}));
    EXPECT_EQ(assembly.positions, (std::vector<SourcePosition>{{2, 1}, {3, 1}, {4, 1}, {6, 1}}));
}

TEST(ListingLabels, AJumpToAnUnmarkedLabelIsAnErrorAtTheJump) {
    // Left alone it would become "jump 0" and loop for ever.
    ListingAssembly assembly = assemble_listing("push 1\nprintint\n  jump 7\njumptarget 3");
    // Kept for the last check: when resolution fails, the program must be left as it was, markers
    // included.
    const std::vector<I> before = assembly.program;
    const LabelResolution resolution = resolve_listing_labels(assembly);
    ASSERT_TRUE(resolution.error);
    EXPECT_EQ(resolution.error->message, "jump to label 7, which no jumptarget marks");
    EXPECT_EQ(resolution.error->position, (SourcePosition{3, 3}));
    EXPECT_EQ(assembly.program, before);
}

TEST(ListingLabels, ASecondMarkerWarnsAtItsLineAndTheLastOneCounts) {
    ListingAssembly assembly =
        assemble_listing("jumptarget 1\npush 1\njumptarget 1\njump 1\njumptarget 2");
    // The markers of label 1 stand before push and before jump. Once markers are dropped these are
    // indices 0 and 1, and the jump gets 1, from the later one. Label 2 is marked but never jumped
    // to, which earns no warning, so the count stays at one.
    const LabelResolution resolution = resolve_listing_labels(assembly);
    EXPECT_FALSE(resolution.error);
    ASSERT_EQ(resolution.warnings.size(), 1u);
    EXPECT_EQ(resolution.warnings[0].message,
              "label 1 is marked again (first at 1:1); jumps go to this marker");
    EXPECT_EQ(resolution.warnings[0].position, (SourcePosition{3, 1}));
    EXPECT_EQ(assembly.program, (std::vector<I>{I(I::Push, 1), I(I::Jump, 1)}));
}

TEST(AstDump, BodiesStandOneLevelBelowTheirStatement) {
    const ParseResult parsed = parse_source("if < x 2 while false y = - 5 x var z");
    // Nothing in the text closes a body, so the while takes both statements after its condition:
    // "var z" is dumped under While, not under If. A body is indented as deep as the condition
    // before it.
    ASSERT_FALSE(parsed.error);
    EXPECT_EQ(dump_tree(*parsed.tree->root),
              "If\n"
              "  LessThan\n"
              "    VariableValue x\n"
              "    Literal 2\n"
              "  While\n"
              "    False\n"
              "    Assignment y\n"
              "      Subtraction\n"
              "        Literal 5\n"
              "        VariableValue x\n"
              "    Declaration z\n");
}

TEST(AstDump, NamesEveryConditionKind) {
    // Operators come before their operands and need no parentheses: "or" takes all of "and true
    // false" as its left side and "not == 1 1" as its right.
    const ParseResult parsed = parse_source("printint or and true false not == 1 1");
    ASSERT_FALSE(parsed.error);
    EXPECT_EQ(dump_tree(*parsed.tree->root),
              "PrintInt\n  Boolean\n    Or\n      And\n        True\n        False\n"
              "      Not\n        Equals\n          Literal 1\n          Literal 1\n");
}

}  // namespace
}  // namespace vmlab

namespace vmlab {
namespace {

// Labels drawn from 0 up are looked up in a vector, others in a map: the same labelled code
// with its labels spread far apart (and one below 0) is annotated with the same landings.
TEST(AnnotatedListing, LabelsSpreadWideLandWhereLabelsFromZeroDo) {
    using I = StackmachineInstruction;
    // Seven instructions, with markers at 0, 5 and 6. The jumpleq at 2 goes to the second label
    // and the jump at 3 to the first, which is marked twice. Label 7 is marked nowhere in any of
    // the calls below, so the jump at 4 has no landing. The list of positions is left empty.
    const auto code_with = [](int first, int second) {
        return LocatedCode{
            {I(I::JumpTarget, first), I(I::Push, 0), I(I::Jumpleq, second), I(I::Jump, first),
             I(I::Jump, 7), I(I::JumpTarget, second), I(I::JumpTarget, first)},
            {}};
    };
    const auto annotated = [](const LocatedCode& code) {
        std::ostringstream out;
        write_annotated(out, code, true);
        return out.str();
    };
    const std::string dense = annotated(code_with(0, 1));
    EXPECT_NE(dense.find("# 3  1:1  -> 6"), std::string::npos) << dense;  // the later marker
    EXPECT_NE(dense.find("# 2  1:1  -> 5"), std::string::npos) << dense;
    const auto landings = [](std::string text) {  // the lines with the labels taken out
        std::string kept;
        std::istringstream lines(text);
        // The label numbers stand before the '#' and differ between the listings, so each line is
        // cut there. Each line must contain a '#': without one, find gives npos and substr throws.
        for (std::string line; std::getline(lines, line);)
            kept += line.substr(line.find('#')) + "\n";
        return kept;
    };
    // The same code with one label at a million and one below zero must show the landings 5 and 6
    // again, whichever way its labels are looked up.
    EXPECT_EQ(landings(annotated(code_with(1000000, -3))), landings(dense));
    EXPECT_EQ(landings(annotated(code_with(5, 900))), landings(dense));
}

}  // namespace
}  // namespace vmlab
