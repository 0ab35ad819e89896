// Byte offsets of a text to lines and columns, so that whatever records a place in a text can
// keep a 4-byte offset and tell its line and column only when asked.
//
// The map is a sorted list of anchors, each an offset and the position it stands at; an offset
// stands at the nearest anchor at or before it, as many columns further. A text's map anchors
// each line start; a map can also be made of any anchors (tokens made by hand with positions of
// their own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "util/diagnostic.h"

namespace vmlab {

class PositionMap {
public:
    PositionMap() = default;
    // Anchors at offset 0 and after every line feed of `text`.
    static PositionMap of_text(std::string_view text);

    // Adds an anchor; offsets must come in increasing order (an equal one replaces the last).
    void add(std::uint32_t offset, SourcePosition position);

    SourcePosition at(std::uint32_t offset) const {
        std::size_t hint = 0;
        return at(offset, hint);
    }
    // The same; `hint` is the anchor found last, so that offsets asked in increasing order (as
    // a walk over a tree asks them) are found without a search.
    SourcePosition at(std::uint32_t offset, std::size_t& hint) const;

    std::size_t anchors() const { return offsets_.size(); }

private:
    std::vector<std::uint32_t> offsets_;
    // Where each anchor stands; empty for a text's map, whose i-th anchor starts line i + 1.
    std::vector<SourcePosition> positions_;
};

}  // namespace vmlab
