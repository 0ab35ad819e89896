// The nearest-word measure behind every "did you mean" of the messages.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "util/suggest.h"

namespace vmlab {
namespace {

TEST(EditDistance, CountsInsertionsDeletionsReplacementsAndSwaps) {
    EXPECT_EQ(edit_distance("run", "run"), 0u);
    // Letter case costs nothing.
    EXPECT_EQ(edit_distance("RUN", "run"), 0u);
    // Swapping two neighbours is one step; replacements alone would need two.
    EXPECT_EQ(edit_distance("rnu", "run"), 1u);
    EXPECT_EQ(edit_distance("prnitint", "printint"), 1u);
    EXPECT_EQ(edit_distance("psh", "push"), 1u);
    EXPECT_EQ(edit_distance("pushh", "push"), 1u);
    EXPECT_EQ(edit_distance("pash", "push"), 1u);
    EXPECT_EQ(edit_distance("", "abc"), 3u);
    EXPECT_EQ(edit_distance("abc", ""), 3u);
    // Replace k by s and e by i, then append g: three steps.
    EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
}

TEST(NearestWord, SuggestsOnlyWhatIsCloseEnough) {
    constexpr std::array<std::string_view, 5> known = {"run", "tokens", "ast", "bytecode", "sm"};
    EXPECT_EQ(nearest_word("rnu", known), "run");
    EXPECT_EQ(nearest_word("RUN", known), "run");
    EXPECT_EQ(nearest_word("tokns", known), "tokens");
    EXPECT_EQ(nearest_word("bytcode", known), "bytecode");
    // Even the nearest word, "sm", takes two steps, as many as it has letters, so nothing of the
    // input is left in it.
    EXPECT_EQ(nearest_word("x", known), std::nullopt);
    EXPECT_EQ(nearest_word("compile", known), std::nullopt);
    EXPECT_EQ(nearest_word("", known), std::nullopt);
    // The longest known word has 8 letters, so at least 992 deletions separate this input from any
    // of them.
    EXPECT_EQ(nearest_word(std::string(1000, 'r'), known), std::nullopt);
}

}  // namespace
}  // namespace vmlab
