// What the strict reader of a program text gives, for every machine's format.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "util/diagnostic.h"

namespace vmlab {

namespace formats {

// A text with several mistakes has each reported, up to this many; then reading stops, and the
// last one reported says so. A command's mistake does not hide the next command's, so a
// student fixes them all in one round.
inline constexpr std::size_t error_bound = 20;

}  // namespace formats

template <class Instruction>
struct Assembly {
    std::vector<Instruction> program;       // empty when error is set
    std::vector<SourcePosition> positions;  // where each instruction's mnemonic stands
    std::optional<Diagnostic> error;        // the first problem, at the word it concerns
    // The problems after the first, each at its word, up to formats::error_bound in all.
    std::vector<Diagnostic> further_errors;
};

}  // namespace vmlab
