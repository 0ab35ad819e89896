// The data memory every machine owns: one contiguous block of ints, zero at the start, obtained
// lazily; 100,000,000 of them unless the machine's maker asks for fewer (a page in a browser,
// where a block is had whole, asks for a small one).
#pragma once

#include <ostream>
#include <span>

namespace vmlab {

// The number of cells of a machine's memory unless asked otherwise, and the most it can have.
inline constexpr int machine_memory_cells = 100000000;

// A negative address reads as a huge unsigned one, so one comparison covers both ends.
constexpr bool address_in_memory(int address, int cells = machine_memory_cells) {
    return static_cast<unsigned>(address) < static_cast<unsigned>(cells);
}

// Every value, each followed by a space, then an end-of-line that flushes: how every machine
// prints its stack and its memory.
void print_values(std::ostream& out, std::span<const int> values);

class memory_block {
public:
    // `cells` from 1 to machine_memory_cells (kept to that range). Throws std::bad_alloc when the
    // block cannot be had.
    explicit memory_block(int cells = machine_memory_cells);
    ~memory_block();
    memory_block(const memory_block&) = delete;
    memory_block& operator=(const memory_block&) = delete;

    int* data() const { return cells_; }
    int size() const { return size_; }
    bool contains(int address) const { return address_in_memory(address, size_); }
    // The cell at address, or 0 outside the memory.
    int read(int address) const { return contains(address) ? cells_[address] : 0; }
    // A write outside the memory does nothing.
    void write(int address, int value) {
        if (contains(address))
            cells_[address] = value;
    }
    // The first count cells (only those that exist: shown_cells(count, size()) of them), each
    // followed by a space, then an end-of-line that flushes.
    void print(std::ostream& out, int count) const;
    static constexpr int shown_cells(int count, int cells = machine_memory_cells) {
        return count < 0 ? 0 : count > cells ? cells : count;
    }
    // Every cell back to 0. Cheap whatever was written: the pages go back to the system and
    // fresh zero pages take their place. The address of the block may change: the new one is
    // returned.
    int* clear();

private:
    int size_;
    int* cells_ = nullptr;
};

}  // namespace vmlab
