// The text of a memory image for the memory machine: decimal integers separated by white space,
// the first for cell 0, the next for cell 1, and so on; "#" starts a comment that runs to the
// end of the line.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "util/diagnostic.h"

namespace vmlab {

struct MemoryImage {
    std::vector<int> cells;
    std::vector<SourcePosition> positions;   // where the word of each cell stands
    std::optional<Diagnostic> error;         // when set, cells and positions are empty
    std::vector<Diagnostic> further_errors;  // after the first, up to formats::error_bound
};

// Reads an image; a word that is not a number, a number outside the range of int, or more
// cells than the machine's memory holds is an error at that word. Reading goes on past a bad
// word, so that each is reported, but not past the end of the memory. Throws nothing but
// std::bad_alloc.
MemoryImage read_memory_image(std::string_view text);

}  // namespace vmlab
