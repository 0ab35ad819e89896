// The strict reader of the memory machine's image: one number a cell.
#include "formats/memory_image.h"
#include "formats/commands.h"
#include "vm/memorymachine/memorymachine.h"

namespace vmlab {

MemoryImage read_memory_image(std::string_view text) {
    static constexpr formats::OperandRule cell{"number", formats::int32_range};
    MemoryImage image;
    formats::WordScanner scanner(text);
    for (std::optional<formats::Word> word = scanner.next(); word; word = scanner.next()) {
        if (image.cells.size() >= memorymachine::memory_capacity()) {
            formats::add_error(image.error, image.further_errors,
                               {"memory image is larger than the memory", word->position});
            break;
        }
        long long value = 0;
        if (auto problem = formats::read_number_word(*word, cell, "", value)) {
            if (!formats::add_error(image.error, image.further_errors, std::move(*problem)))
                break;
            value = 0;  // keeps the count of cells, for the check of the memory's size
        }
        image.cells.push_back(static_cast<int>(value));
        image.positions.push_back(word->position);
    }
    if (image.error) {
        image.cells.clear();
        image.positions.clear();
    }
    return image;
}

}  // namespace vmlab
