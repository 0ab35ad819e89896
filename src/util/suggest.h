// The nearest of some known words to a word that was not understood, for messages that say
// "did you mean 'run'?". One measure for every kind of word (subcommands, options, keywords,
// mnemonics), so that suggestions behave alike everywhere.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace vmlab {

// Edits (insert, delete, replace, swap of two neighbours) that turn one word into the other;
// letters are compared without case, so "RUN" is 0 away from "run".
std::size_t edit_distance(std::string_view from, std::string_view to);

// The known word nearest to `word`, when it is near enough to be what was meant: within a third
// of its length (at least one edit) and never a word that shares nothing with it. The first of
// equally near words wins, so callers list the common ones first.
std::optional<std::string_view> nearest_word(std::string_view word,
                                             std::span<const std::string_view> known);

}  // namespace vmlab
