// The reading shared by the four text formats: the scanner's words and positions, the one
// spelling of numbers, and the same message for the same mistake in every format.
#include <gtest/gtest.h>

#include "formats/numbers.h"
#include "formats/readers.h"
#include "formats/scanner.h"

namespace vmlab {
namespace {

using formats::IntegerRange;
using formats::NumberStatus;

// Runs a table of words through formats::read_integer and checks the status of each. A row that
// fails falls in one of two classes: a word that is no number at all, such as "1x" or a lone sign,
// and a well-formed number that does not fit the range passed in.
TEST(NumberGrammar, OneSpellingWithRanges) {
    constexpr IntegerRange int32 = formats::int32_range;
    // Both ends of a range belong to it: with 0 to 4, the word "4" reads as 4, while "5" and "-1"
    // are out of range although they would fit an int32.
    constexpr IntegerRange registers{0, 4};
    struct Case {
        std::string_view word;
        IntegerRange range;
        NumberStatus status;
        long long value;
    };
    // Length alone decides nothing: leading zeros may run on as long as they like, with or without
    // a sign. The long rows of nines are past even 64 bits and must still come out as
    // out_of_range, not wrap round or turn into not_a_number. One sign at most may stand before
    // the digits, and no base prefix, fraction or exponent is taken.
    const std::vector<Case> cases = {
        {"0", int32, NumberStatus::ok, 0},
        {"-0", int32, NumberStatus::ok, 0},
        {"+5", int32, NumberStatus::ok, 5},
        {"-5", int32, NumberStatus::ok, -5},
        {"007", int32, NumberStatus::ok, 7},
        {"0000000000000000001", int32, NumberStatus::ok, 1},
        {"-00000000000000000000000000000042", int32, NumberStatus::ok, -42},
        {"2147483647", int32, NumberStatus::ok, 2147483647},
        {"-2147483648", int32, NumberStatus::ok, -2147483648LL},
        {"2147483648", int32, NumberStatus::out_of_range, 0},
        {"-2147483649", int32, NumberStatus::out_of_range, 0},
        {"99999999999999999999999", int32, NumberStatus::out_of_range, 0},
        {"-99999999999999999999999", int32, NumberStatus::out_of_range, 0},
        {"4", registers, NumberStatus::ok, 4},
        {"5", registers, NumberStatus::out_of_range, 0},
        {"-1", registers, NumberStatus::out_of_range, 0},
        {"", int32, NumberStatus::not_a_number, 0},
        {"+", int32, NumberStatus::not_a_number, 0},
        {"-", int32, NumberStatus::not_a_number, 0},
        {"+-1", int32, NumberStatus::not_a_number, 0},
        {"--1", int32, NumberStatus::not_a_number, 0},
        {"1x", int32, NumberStatus::not_a_number, 0},
        {"1+", int32, NumberStatus::not_a_number, 0},
        {"0x10", int32, NumberStatus::not_a_number, 0},
        {"1.0", int32, NumberStatus::not_a_number, 0},
        {"1e3", int32, NumberStatus::not_a_number, 0},
    };
    for (const Case& test : cases) {
        const formats::NumberReading reading = formats::read_integer(test.word, test.range);
        EXPECT_EQ(reading.status, test.status) << "'" << test.word << "'";
        // The 0 in the failing rows is filler. What the reader leaves in value after a failure is
        // not checked, so no caller should lean on it.
        if (test.status == NumberStatus::ok) {
            EXPECT_EQ(reading.value, test.value) << "'" << test.word << "'";
        }
    }
}

// Writes each word as text@line:column with a space after it, the last one included. That is why
// the expected strings below end in a space, and why no words at all give an empty string.
std::string positioned(const std::vector<formats::Word>& words) {
    std::string text;
    for (const formats::Word& word : words) {
        text += std::string(word.text) + "@" + std::to_string(word.position.line) + ":" +
                std::to_string(word.position.column) + " ";
    }
    return text;
}

// Checks where words begin and end. A tab, a vertical tab and a form feed each count as one
// column, so the f after "\v\f" stands at 4:3. A '#' ends the word before it even without a space,
// as in "add#no space", and hides the rest of its line, punctuation included.
TEST(Scanner, WordsWithPositionsCommentsAndPunctuation) {
    struct Case {
        std::string_view text;
        std::string_view punctuation;
        std::string words;
    };
    // Punctuation is chosen per scanner. With none, "a;b" is a single word; with ";" it is three
    // words at columns 1, 2 and 3.
    const std::vector<Case> cases = {
        {"", "", ""},
        {"  # only a comment\n\n", "", ""},
        {"a  b\n\tc # d e\n#x\r\n\v\ff", "", "a@1:1 b@1:4 c@2:2 f@4:3 "},
        {"push\t-5\r\nadd#no space", "", "push@1:1 -5@1:6 add@2:1 "},
        {"inc;dec ;\n ;halt", ";", "inc@1:1 ;@1:4 dec@1:5 ;@1:9 ;@2:2 halt@2:3 "},
        {"a;b # ; c\n", "", "a;b@1:1 "},
        {"a;b # ; c\n", ";", "a@1:1 ;@1:2 b@1:3 "},
    };
    for (const Case& test : cases) {
        formats::WordScanner scanner(test.text, test.punctuation);
        std::vector<formats::Word> words;
        // next() yields an empty value once the text is used up, which ends the loop.
        while (auto word = scanner.next())
            words.push_back(*word);
        EXPECT_EQ(positioned(words), test.words) << test.text;
    }
}

TEST(Scanner, LinesGroupTheirWordsAndTheEndIsJustPastTheText) {
    formats::WordScanner scanner("push 1 # one\n\n  # none\n\tadd\n");
    EXPECT_EQ(positioned(scanner.next_line()), "push@1:1 1@1:6 ");
    EXPECT_EQ(positioned(scanner.next_line()), "add@4:2 ");
    EXPECT_TRUE(scanner.next_line().empty());
    EXPECT_EQ(scanner.end_position(), (SourcePosition{5, 1}));
    // Three letters starting at column 2 take columns 2 to 4, so the place after them is column 5.
    EXPECT_EQ(formats::position_after({"add", {4, 2}}), (SourcePosition{4, 5}));
}

enum class Format { sm, reg, si, mem };

// Names the format in failure messages, since the tables below mix rows of several formats in one
// loop.
std::string_view name_of(Format format) {
    switch (format) {
        case Format::sm: return "sm";
        case Format::reg: return "reg";
        case Format::si: return "si";
        case Format::mem: return "mem";
    }
    return "?";
}

// The common shape that read() gives the results of the four readers, so that one test body can
// serve them all.
struct Reading {
    std::size_t size;  // instructions or cells
    std::optional<Diagnostic> error;
    std::vector<SourcePosition> positions;  // one per instruction or cell
    std::vector<Diagnostic> further_errors;
};

// Calls the reader that belongs to the format and copies out the parts the tests compare. A new
// format needs a case here and in name_of(); the return after the switch is reached just for a
// value that is none of the enumerators.
Reading read(Format format, std::string_view text) {
    switch (format) {
        case Format::sm: {
            ListingAssembly assembly = assemble_listing(text);
            return {assembly.program.size(), assembly.error, assembly.positions,
                    assembly.further_errors};
        }
        case Format::reg: {
            RegistermachineAssembly assembly = assemble_registermachine(text);
            return {assembly.program.size(), assembly.error, assembly.positions,
                    assembly.further_errors};
        }
        case Format::si: {
            SiAssembly assembly = assemble_si(text);
            return {assembly.program.size(), assembly.error, assembly.positions,
                    assembly.further_errors};
        }
        case Format::mem: {
            MemoryImage image = read_memory_image(text);
            return {image.cells.size(), image.error, image.positions, image.further_errors};
        }
    }
    return {0, std::nullopt, {}, {}};
}

TEST(AllFormats, SpellNumbersAlike) {
    // Each text spells three numbers in three instructions or cells, so one size fits all rows. A
    // spelling that a reader refused would show as an error or a different count.
    const std::vector<std::pair<Format, std::string_view>> cases = {
        {Format::sm, "push +5\npush 0000000000000000001\npush -007"},
        {Format::reg, "push +5\nr_const 0 0000000000000000001\nr_const 1 -007"},
        {Format::si, "const +5; const 0000000000000000001; const 007;"},
        {Format::mem, "+5 0000000000000000001 -007"},
    };
    for (const auto& [format, text] : cases) {
        const Reading reading = read(format, text);
        // The streamed part is evaluated only when the check fails, and then there is an error to
        // dereference.
        EXPECT_FALSE(reading.error) << name_of(format) << ": " << reading.error->message;
        EXPECT_EQ(reading.size, 3u) << name_of(format);
    }
}

// The rows are grouped by mistake, so the formats can be compared side by side. Positions count
// from the first byte of the offending word, as in "push 1x", where '1x' stands at column 6.
TEST(AllFormats, TheSameMistakeGetsTheSameMessage) {
    struct Case {
        Format format;
        std::string_view text;
        std::string message;
        SourcePosition position;
    };
    const std::string int32_error = "number 2147483648 is out of range (-2147483648 to 2147483647)";
    const std::vector<Case> cases = {
        {Format::sm, "add\nfrob 1", "unknown instruction 'frob'", {2, 1}},
        {Format::reg, "add\nfrob 1", "unknown instruction 'frob'", {2, 1}},
        {Format::si, "add;\nfrob 1;", "unknown instruction 'frob'", {2, 1}},
        {Format::sm, "add 1", "unexpected '1' after 'add'", {1, 5}},
        {Format::reg, "add 1", "unexpected '1' after 'add'", {1, 5}},
        {Format::si, "add 1;", "unexpected '1' after 'add'", {1, 5}},
        {Format::sm, "push 1x", "expected a number after 'push' but found '1x'", {1, 6}},
        {Format::reg, "push 1x", "expected a number after 'push' but found '1x'", {1, 6}},
        {Format::si, "const 1x;", "expected a number after 'const' but found '1x'", {1, 7}},
        {Format::mem, "1 1x", "expected a number but found '1x'", {1, 3}},
        {Format::sm,
         "push # none",
         "expected a number after 'push' but found the end of the line",
         {1, 5}},
        {Format::reg,
         "push # none",
         "expected a number after 'push' but found the end of the line",
         {1, 5}},
        {Format::si, "const # none\n;", "expected a number after 'const' but found ';'", {2, 1}},
        {Format::sm, "push 2147483648", int32_error, {1, 6}},
        {Format::reg, "r_const 0 2147483648", int32_error, {1, 11}},
        {Format::mem, "2147483648", int32_error, {1, 1}},
        {Format::reg, "r_jumpgz 0 -1", "jump target -1 is out of range (0 to 2147483647)", {1, 12}},
        {Format::si,
         "jumpgz 99999999999;",
         "jump target 99999999999 is out of range (0 to 15)",
         {1, 8}},
    };
    for (const Case& test : cases) {
        const Reading reading = read(test.format, test.text);
        // Stops the test here if there is no error, because the next lines dereference it.
        ASSERT_TRUE(reading.error) << name_of(test.format) << ": " << test.text;
        EXPECT_EQ(reading.error->message, test.message) << name_of(test.format);
        EXPECT_EQ(reading.error->position, test.position)
            << name_of(test.format) << ": " << test.text;
        // A text with a mistake gives no partial program: "add\nfrob 1" has a good first line and
        // still ends with size 0 and no positions.
        EXPECT_EQ(reading.size, 0u) << name_of(test.format);
        EXPECT_TRUE(reading.positions.empty()) << name_of(test.format);
    }
}

// Each mistake of a text is reported at its place, not only the first, and none leaves a
// program; past formats::error_bound the reading stops and its last error says so.
TEST(AllFormats, ReportEveryMistakeUpToABound) {
    struct Case {
        Format format;
        std::string text;
        std::vector<SourcePosition> errors;
    };
    std::string many_lines, many_cells, many_commands;
    // Thirty mistakes must not be fewer than formats::error_bound, or the bounded rows would
    // expect errors that their texts do not hold.
    for (int i = 0; i < 30; ++i) {
        many_lines += "frob\n";
        many_cells += "x ";
        many_commands += "frob;";
    }
    std::vector<SourcePosition> bounded;
    for (int i = 1; i <= static_cast<int>(formats::error_bound); ++i)
        bounded.push_back({i, 1});
    // A cell "x " takes two bytes and a command "frob;" five, so the third mistake stands at
    // column 5 in one text and at column 11 in the other.
    std::vector<SourcePosition> bounded_cells, bounded_commands;
    for (int i = 0; i < static_cast<int>(formats::error_bound); ++i) {
        bounded_cells.push_back({1, 1 + 2 * i});
        bounded_commands.push_back({1, 1 + 5 * i});
    }
    // One error is expected per faulty command, after which reading goes on with the next one. In
    // the si row the empty command between the two ';' counts as a mistake at 1:8, "add 1" is
    // blamed at its '1', and "halt" passes.
    const std::vector<Case> cases = {
        {Format::sm, "push 1\npsh 2\nadd 3\n\npush x\nprintint", {{2, 1}, {3, 5}, {5, 6}}},
        {Format::reg, "r_cnst 0 1\nhalt\nr_add 9 0 0\nr_const 0", {{1, 1}, {3, 7}, {4, 10}}},
        {Format::si, "push 1;;add 1;halt;frob", {{1, 1}, {1, 8}, {1, 13}, {1, 20}}},
        {Format::mem, "1 x 3\n2147483648 # big\n-y", {{1, 3}, {2, 1}, {3, 1}}},
        {Format::sm, many_lines, bounded},
        {Format::mem, many_cells, bounded_cells},
        {Format::si, many_commands, bounded_commands},
    };
    for (const Case& test : cases) {
        const Reading reading = read(test.format, test.text);
        ASSERT_TRUE(reading.error) << name_of(test.format) << ": " << test.text;
        // The first error is kept apart from the rest, so the two are joined here in order; the
        // comparison then checks the order as well as the places.
        std::vector<SourcePosition> found = {reading.error->position};
        for (const Diagnostic& error : reading.further_errors)
            found.push_back(error.position);
        EXPECT_EQ(found, test.errors) << name_of(test.format) << ": " << test.text;
        EXPECT_EQ(reading.size, 0u) << name_of(test.format);
        const Diagnostic& last =
            reading.further_errors.empty() ? *reading.error : reading.further_errors.back();
        // The note that reading stopped hangs on the last error. The emptiness test must come
        // first, as back() on an empty vector is undefined.
        const bool stopped = !last.notes.empty() &&
                             last.notes.back().message == "stopping after " +
                                                              std::to_string(formats::error_bound) +
                                                              " errors";
        // Checked in both directions: a text with fewer mistakes than the bound must not carry the
        // note.
        EXPECT_EQ(stopped, test.errors.size() == formats::error_bound)
            << name_of(test.format) << ": " << test.text;
    }
}

// Messages about a run point at the instruction's place in the text, so every reader gives
// each instruction (each cell of an image) the position of its first word, past comments,
// blank lines and commands that span lines.
TEST(AllFormats, GiveEachInstructionThePositionOfItsFirstWord) {
    struct Case {
        Format format;
        std::string_view text;
        std::vector<SourcePosition> positions;
    };
    // In the si row "test" is placed at 1:11 although its ';' stands on the next line, and
    // "jumpgz" at 4:1, past a comment and a blank line. In the reg row a tab and a space put
    // "halt" at column 3.
    const std::vector<Case> cases = {
        {Format::sm, "# head\n\n  push 1 # one\nprintint\n", {{3, 3}, {4, 1}}},
        {Format::reg, "r_const 0 1\n# none\n\t halt\n", {{1, 1}, {3, 3}}},
        {Format::si, "const 0;  test\n; # x\n\njumpgz 0 ;", {{1, 1}, {1, 11}, {4, 1}}},
        {Format::mem, "1 5 # a\n  6\n7", {{1, 1}, {1, 3}, {2, 3}, {3, 1}}},
    };
    for (const Case& test : cases) {
        const Reading reading = read(test.format, test.text);
        ASSERT_FALSE(reading.error) << name_of(test.format) << ": " << reading.error->message;
        EXPECT_EQ(reading.positions, test.positions) << name_of(test.format);
    }
}

}  // namespace
}  // namespace vmlab
