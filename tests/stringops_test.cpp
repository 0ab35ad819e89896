/*
 * Checks split and trim against tables of cases. Each row becomes a test of its own, whose body
 * reads it through GetParam and compares the result with the expected value. The row's name is the
 * suffix of the test's name and, through PrintTo, the text shown for the parameter, so it must be
 * unique within its table and hold only letters, digits and underscores.
 */
#include "util/stringops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vmlab {
namespace {

using Pieces = std::vector<std::string>;

struct SplitCase {
    const char* name;
    std::string text;
    std::string sep;
    Pieces pieces;
    friend void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }
};

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, CutsAtEverySeparator) {
    EXPECT_EQ(split(GetParam().text, GetParam().sep), GetParam().pieces);
}

// A separator ends a piece, and the last piece may go without one: " " gives one empty piece, ""
// none. In "a::b::::c" the first "::" after b ends b and the second ends an empty piece, so four
// pieces result.
INSTANTIATE_TEST_SUITE_P(
    StringOps, Split,
    testing::Values(
        SplitCase{"NoSeparatorGivesWholeText", "copy", " ", {"copy"}},
        SplitCase{"EmptyTextGivesNoPiece", "", " ", {}},
        SplitCase{"LoneSeparatorGivesOneEmptyPiece", " ", " ", {""}},
        SplitCase{"LeadingSeparatorGivesEmptyFirstPiece", " push 5", " ", {"", "push", "5"}},
        SplitCase{"DoubleSeparatorGivesEmptyPieceBetween", "push  5", " ", {"push", "", "5"}},
        SplitCase{"TrailingSeparatorGivesNoLastPiece", "r_inc 0 ", " ", {"r_inc", "0"}},
        SplitCase{"WordsEachFollowedBySpace", "a b ", " ", {"a", "b"}},
        SplitCase{"LinesEndingInNewline", "r_inc 0\nhalt\n", "\n", {"r_inc 0", "halt"}},
        SplitCase{"EmptyLineInTheMiddle", "a\n\nb", "\n", {"a", "", "b"}},
        SplitCase{"Semicolons", "push 1;push 2;add", ";", {"push 1", "push 2", "add"}},
        SplitCase{"TabIsNotASpace", "jump\t5", " ", {"jump\t5"}},
        SplitCase{"LongSeparatorSkippedWhole", "a::b::::c", "::", {"a", "b", "", "c"}},
        SplitCase{"LongSeparatorAtEnd", "a::", "::", {"a"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct TrimCase {
    const char* name;
    std::string text;
    std::string trimmed;
    friend void PrintTo(const TrimCase& c, std::ostream* out) { *out << c.name; }
};

class Trim : public testing::TestWithParam<TrimCase> {};

TEST_P(Trim, StripsOnlyTheEnds) {
    EXPECT_EQ(trim(GetParam().text), GetParam().trimmed);
}

// Text of whitespace alone comes back whole, so an empty result does not stand for every blank
// input. The NUL case passes its length because construction from a plain literal would stop at
// the NUL and leave an empty string.
INSTANTIATE_TEST_SUITE_P(
    StringOps, Trim,
    testing::Values(TrimCase{"LeadingSpaces", "  r_inc 0", "r_inc 0"},
                    TrimCase{"TrailingSpaceAndCarriageReturn", "halt \r", "halt"},
                    TrimCase{"InnerWhitespaceStays", "\tr_const 0  5\n", "r_const 0  5"},
                    TrimCase{"EverySpaceKind", " \t\n\v\f\rx\r\f\v\n\t ", "x"},
                    TrimCase{"EmptyStaysEmpty", "", ""},
                    TrimCase{"OnlySpacesComeBackUnchanged", "   ", "   "},
                    TrimCase{"OnlyMixedWhitespaceUnchanged", " \t\r\n", " \t\r\n"},
                    TrimCase{"BytesAbove127AreNotWhitespace", "\xa0x\x85", "\xa0x\x85"},
                    TrimCase{"NulIsNotWhitespace", std::string("\0 ", 2), std::string("\0", 1)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vmlab
