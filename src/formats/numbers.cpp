#include "formats/numbers.h"

namespace vmlab::formats {

NumberReading read_integer(std::string_view word, IntegerRange range) {
    std::string_view digits = word;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty())
        return {NumberStatus::not_a_number, 0};
    for (char c : digits) {
        if (c < '0' || c > '9')
            return {NumberStatus::not_a_number, 0};
    }
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    // The formats' ranges lie within 32 bits, so a number of more than 18 significant digits
    // is outside every one of them; up to 18 the value fits a long long without overflow.
    if (digits.size() > 18)
        return {NumberStatus::out_of_range, 0};
    long long value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    if (negative)
        value = -value;
    if (value < range.low || value > range.high)
        return {NumberStatus::out_of_range, 0};
    return {NumberStatus::ok, value};
}

std::string range_text(IntegerRange range) {
    return std::to_string(range.low) + " to " + std::to_string(range.high);
}

}  // namespace vmlab::formats
