#include "vm/common/memory_block.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace vmlab {

namespace {

int* obtain_zero_cells(int count) {
    // calloc hands out fresh zero pages from the system, so the 400 MB block costs nothing
    // until a cell is written.
    auto* cells = static_cast<int*>(std::calloc(static_cast<std::size_t>(count), sizeof(int)));
    if (cells == nullptr)
        throw std::bad_alloc();
    return cells;
}

}  // namespace

memory_block::memory_block(int cells)
    : size_(std::clamp(cells, 1, machine_memory_cells)), cells_(obtain_zero_cells(size_)) {}

memory_block::~memory_block() {
    std::free(cells_);
}

void print_values(std::ostream& out, std::span<const int> values) {
    for (int value : values)
        out << value << ' ';
    out << std::endl;
}

void memory_block::print(std::ostream& out, int count) const {
    print_values(out,
                 std::span<const int>(cells_, static_cast<std::size_t>(shown_cells(count, size_))));
}

int* memory_block::clear() {
    // The new block is had before the old one goes, so a failure leaves the machine intact.
    int* fresh = obtain_zero_cells(size_);
    std::free(cells_);
    cells_ = fresh;
    return cells_;
}

}  // namespace vmlab
