/*
 * Cuts strings at a separator and strips whitespace from their ends, byte by byte and without
 * regard to locale.
 */
#include "util/stringops.h"

namespace vmlab {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::vector<std::string> split(std::string string, std::string sep) {
    std::vector<std::string> parts;
    if (sep.empty()) {  // outside the contract; one piece rather than an endless loop
        if (!string.empty())
            parts.push_back(string);
        return parts;
    }
    std::size_t start = 0;
    for (std::size_t match_pos = string.find(sep, start); match_pos != std::string::npos;
         match_pos = string.find(sep, start)) {
        parts.push_back(string.substr(start, match_pos - start));
        start = match_pos + sep.size();
    }
    // For "a;b;" and ";" the last match leaves start at 4, the size, so no empty third piece
    // follows.
    if (start != string.size())
        parts.push_back(string.substr(start));
    return parts;
}

std::string trim(std::string string) {
    std::size_t start = 0;
    while (start < string.size() && is_space(string[start]))
        ++start;
    if (start == string.size())
        return string;
    std::size_t end = string.size();
    // string[start] is known not to be whitespace here, so this stops with at least one character
    // kept.
    while (end > start && is_space(string[end - 1]))
        --end;
    return string.substr(start, end - start);
}

}  // namespace vmlab
