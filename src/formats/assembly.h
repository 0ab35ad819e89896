// What the strict reader of a program text gives, for every machine's format.
#pragma once

#include <optional>
#include <vector>

#include "util/diagnostic.h"

namespace vmlab {

template <class Instruction>
struct Assembly {
    std::vector<Instruction> program;       // empty when error is set
    std::vector<SourcePosition> positions;  // where each instruction's mnemonic stands
    std::optional<Diagnostic> error;        // the first problem, at the word it concerns
};

}  // namespace vmlab
