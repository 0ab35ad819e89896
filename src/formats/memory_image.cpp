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
        long long value = 0;
        std::optional<Diagnostic> problem;
        if (image.cells.size() >= memorymachine::memory_capacity())
            problem = Diagnostic{"memory image is larger than the memory", word->position};
        else
            problem = formats::read_number_word(*word, cell, "", value);
        if (problem) {
            image.cells.clear();
            image.positions.clear();
            image.error = std::move(problem);
            break;
        }
        image.cells.push_back(static_cast<int>(value));
        image.positions.push_back(word->position);
    }
    return image;
}

}  // namespace vmlab
