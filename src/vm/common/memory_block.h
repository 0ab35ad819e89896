// The data memory every machine owns: 100,000,000 ints, zero at the start, obtained lazily.
#pragma once

#include <ostream>
#include <span>

namespace vmlab {

// The number of cells of every machine's memory.
inline constexpr int machine_memory_cells = 100000000;

// A negative address reads as a huge unsigned one, so one comparison covers both ends.
constexpr bool address_in_memory(int address) {
    return static_cast<unsigned>(address) < static_cast<unsigned>(machine_memory_cells);
}

// Every value, each followed by a space, then an end-of-line that flushes: how every machine
// prints its stack and its memory.
void print_values(std::ostream& out, std::span<const int> values);

class memory_block {
public:
    // Throws std::bad_alloc when the block cannot be had.
    memory_block();
    ~memory_block();
    memory_block(const memory_block&) = delete;
    memory_block& operator=(const memory_block&) = delete;

    int* data() const { return cells_; }
    // The cell at address, or 0 outside the memory.
    int read(int address) const { return address_in_memory(address) ? cells_[address] : 0; }
    // A write outside the memory does nothing.
    void write(int address, int value) {
        if (address_in_memory(address))
            cells_[address] = value;
    }
    // The first count cells (only those that exist: shown_cells(count) of them), each followed
    // by a space, then an end-of-line that flushes.
    void print(std::ostream& out, int count) const;
    static constexpr int shown_cells(int count) {
        return count < 0 ? 0 : count > machine_memory_cells ? machine_memory_cells : count;
    }
    // Every cell back to 0. Cheap whatever was written: the pages go back to the system and
    // fresh zero pages take their place. The address of the block may change: the new one is
    // returned.
    int* clear();

private:
    int* cells_ = nullptr;
};

}  // namespace vmlab
