// Lookups over an instruction table: an array of rows, each with its `mnemonic`, kept in code
// order (every table asserts that order where it is defined), so a code is its row's index.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace vmlab {

// The row of an exact, case-sensitive mnemonic, or nullptr.
template <class Row, std::size_t N>
constexpr const Row* row_of_mnemonic(const std::array<Row, N>& table, std::string_view mnemonic) {
    for (const Row& row : table) {
        if (row.mnemonic == mnemonic)
            return &row;
    }
    return nullptr;
}

// The row of a code, or nullptr for a code outside the table.
template <class Row, std::size_t N>
constexpr const Row* row_of_code(const std::array<Row, N>& table, long long code) {
    if (code < 0 || static_cast<unsigned long long>(code) >= N)
        return nullptr;
    return &table[static_cast<std::size_t>(code)];
}

}  // namespace vmlab
