#include "vm/memorymachine/memory_image.h"

#include <charconv>
#include <string>

#include "vm/memorymachine/memorymachine.h"

namespace vmlab {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The end of the word that starts at offset: white space or a comment ends it.
std::size_t word_end(std::string_view text, std::size_t offset) {
    while (offset < text.size() && !is_space(text[offset]) && text[offset] != '#')
        ++offset;
    return offset;
}

// The message for a word that is not a whole int, or nothing when value holds it.
std::optional<std::string> read_cell(std::string_view word, int& value) {
    std::string_view digits = word;
    // from_chars takes a minus sign but no plus sign.
    if (digits.front() == '+')
        digits.remove_prefix(1);
    const char* const last = digits.data() + digits.size();
    const bool signed_twice = word.front() == '+' && !digits.empty() && digits.front() == '-';
    const auto [end, error] = std::from_chars(digits.data(), last, value);
    if (digits.empty() || signed_twice || end != last || error == std::errc::invalid_argument) {
        return "expected a number but found '" + std::string(word) + "'";
    }
    if (error == std::errc::result_out_of_range) {
        return "number " + std::string(word) + " is out of range";
    }
    return std::nullopt;
}

}  // namespace

MemoryImage read_memory_image(std::string_view text) {
    MemoryImage image;
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_space(text[i])) {
            ++i;
            continue;
        }
        if (text[i] == '#') {
            while (i < text.size() && text[i] != '\n')
                ++i;
            continue;
        }
        const std::size_t end = word_end(text, i);
        const std::string_view word = text.substr(i, end - i);
        std::optional<std::string> problem;
        int value = 0;
        if (image.cells.size() >= memorymachine::memory_capacity()) {
            problem = "memory image is larger than the memory";
        } else {
            problem = read_cell(word, value);
        }
        if (problem) {
            image.cells.clear();
            image.error = Diagnostic{std::move(*problem), position_of(text, i)};
            return image;
        }
        image.cells.push_back(value);
        i = end;
    }
    return image;
}

}  // namespace vmlab
