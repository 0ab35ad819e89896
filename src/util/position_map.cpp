/*
 * Turns a byte offset into a line and column by finding the last anchor at or before it. of_text
 * stores offsets alone, since a line start's position follows from its index; an add to such a map
 * first spells those positions out, and from then on the two lists stay the same length. Lookups
 * change nothing in the map: the anchor found goes back into the caller's hint.
 */
#include "util/position_map.h"

#include <algorithm>
#include <cstring>

#include "util/memory_advice.h"

namespace vmlab {

PositionMap PositionMap::of_text(std::string_view text) {
    PositionMap map;
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    // One entry for offset 0 and one per line feed: reserving them all keeps the pushes from
    // moving the block that the advice below is given for.
    map.offsets_.reserve(lines);
    expect_dense_use(map.offsets_.data(), map.offsets_.capacity() * sizeof(std::uint32_t));
    map.offsets_.push_back(0);
    const char* begin = text.data();
    const char* end = begin + text.size();
    for (const char* at = begin; at < end;) {
        const void* feed = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
        if (feed == nullptr)
            break;
        at = static_cast<const char*>(feed) + 1;
        map.offsets_.push_back(static_cast<std::uint32_t>(at - begin));
    }
    return map;
}

void PositionMap::add(std::uint32_t offset, SourcePosition position) {
    if (positions_.size() < offsets_.size()) {  // a text's map: its lines spelt out first
        positions_.reserve(offsets_.size() + 1);
        for (std::size_t i = positions_.size(); i < offsets_.size(); ++i)
            positions_.push_back({static_cast<int>(i) + 1, 1});
    }
    if (!offsets_.empty() && offsets_.back() == offset) {
        positions_.back() = position;
        return;
    }
    offsets_.push_back(offset);
    positions_.push_back(position);
}

SourcePosition PositionMap::at(std::uint32_t offset, std::size_t& hint) const {
    if (offsets_.empty() || offset < offsets_.front())
        return {};
    std::size_t anchor = hint < offsets_.size() ? hint : 0;
    const auto fits = [&](std::size_t i) {
        return offsets_[i] <= offset && (i + 1 == offsets_.size() || offset < offsets_[i + 1]);
    };
    if (!fits(anchor)) {
        // The next few anchors first: a walk moves forward a line or two at a time.
        std::size_t next = anchor + 1;
        while (next < offsets_.size() && next <= anchor + 4 && !fits(next))
            ++next;
        if (next < offsets_.size() && next <= anchor + 4) {
            anchor = next;
        } else {
            const auto found = std::upper_bound(offsets_.begin(), offsets_.end(), offset);
            anchor = static_cast<std::size_t>(found - offsets_.begin()) - 1;
        }
    }
    hint = anchor;
    SourcePosition position =
        positions_.empty() ? SourcePosition{static_cast<int>(anchor) + 1, 1} : positions_[anchor];
    position.column += static_cast<int>(offset - offsets_[anchor]);
    return position;
}

}  // namespace vmlab
