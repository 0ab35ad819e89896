// What --state shows of a machine; each part only for the machines that have it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace vmlab::cli {

struct MachineView {
    std::optional<std::int64_t> counter;
    std::optional<std::span<const int>> registers;
    std::optional<int> test_result;
    const std::vector<int>* stack = nullptr;
    // The memory, cell by cell; the first --memory cells of memory_capacity are shown.
    std::function<int(std::size_t address)> memory_at;
    std::size_t memory_capacity = 0;
};

}  // namespace vmlab::cli
