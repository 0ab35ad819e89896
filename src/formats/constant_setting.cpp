/*
 * Reads one INDEX=VALUE text by splitting it at the first equals sign and parsing each half as a
 * whole int, checking the index before the value, so a text wrong in both is reported for its
 * index.
 */
#include "formats/constant_setting.h"

#include <charconv>

namespace vmlab::formats {

namespace {

// The whole of text as an int, or nothing.
std::optional<int> parse_int(std::string_view text) {
    int value = 0;
    const char* last = text.data() + text.size();
    // from_chars stops quietly at the first character that doesn't fit, so "3x" yields 3 with end
    // before last; comparing the two rejects it. It takes a leading '-' but no '+' or blank.
    const auto [end, error] = std::from_chars(text.data(), last, value);
    if (text.empty() || error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

}  // namespace

ConstantReading read_constant_setting(std::string_view text) {
    // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on "'" + std::string.
    std::string quoted(1, '\'');
    quoted.append(text).append(1, '\'');
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return {std::nullopt, "--const expects INDEX=VALUE but found " + quoted};
    // A second '=' falls into the value: "1=2=3" leaves "2=3", which parse_int refuses.
    const std::optional<int> index = parse_int(text.substr(0, equals));
    const std::optional<int> value = parse_int(text.substr(equals + 1));
    if (!index || *index < 0 || *index >= constant_table_size) {
        return {std::nullopt, "--const: the index in " + quoted + " must be a number from 0 to " +
                                  std::to_string(constant_table_size - 1)};
    }
    if (!value) {
        return {std::nullopt, "--const: the value in " + quoted +
                                  " must be a number from -2147483648 to 2147483647"};
    }
    return {ConstantSetting{*index, *value}, {}};
}

}  // namespace vmlab::formats
