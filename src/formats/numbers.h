// The one spelling of integers in every text format: an optional '+' or '-', then one or more
// decimal digits, and nothing else in the word. Leading zeros are allowed and do not count
// towards the size of the number, so 007 is 7 and 0000000000000000001 is 1.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace vmlab::formats {

struct IntegerRange {
    long long low;
    long long high;
};

inline constexpr IntegerRange int32_range{std::numeric_limits<std::int32_t>::min(),
                                          std::numeric_limits<std::int32_t>::max()};

enum class NumberStatus { ok, not_a_number, out_of_range };

struct NumberReading {
    NumberStatus status;
    long long value;  // meaningful when status is ok
};

NumberReading read_integer(std::string_view word, IntegerRange range);

// "-128 to 127", as range errors state it.
std::string range_text(IntegerRange range);

}  // namespace vmlab::formats
