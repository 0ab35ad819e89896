// One entry of the byte-sized machine's constant table as the command line's --const and an
// example's argument file write it: "I=V", I from 0 to 9 and V an int, both in plain decimal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vmlab::formats {

inline constexpr int constant_table_size = 10;

struct ConstantSetting {
    int index;
    int value;
};

// The setting, or a message saying what is wrong with the text.
struct ConstantReading {
    std::optional<ConstantSetting> setting;
    std::string problem;
};

ConstantReading read_constant_setting(std::string_view text);

}  // namespace vmlab::formats
