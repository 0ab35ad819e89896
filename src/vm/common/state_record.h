// A machine's account of itself: what every view of a machine shows (the command line's state
// and trace, their JSON forms, a recorded run's states). Each machine gives it by snapshot(),
// beside run(), and that is the one place where its fields are read for a view; the counter rule
// after a fault is stated there too, once per machine.
//
// The record is a view: the stack and the memory are the machine's own, valid until it runs or
// changes again.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "vm/common/run.h"

namespace vmlab {

struct named_register {
    std::string_view name;
    int value;
    friend bool operator==(const named_register&, const named_register&) = default;
};

// A machine's registers in its own order (none for a machine without), held in place so that
// taking a record after every traced step costs no allocation.
class register_file {
public:
    static constexpr std::size_t capacity = 5;

    register_file() = default;
    register_file(std::initializer_list<named_register> registers)
        : count_(std::min(registers.size(), capacity)) {
        std::copy_n(registers.begin(), count_, slots_.begin());
    }

    const named_register* begin() const { return slots_.data(); }
    const named_register* end() const { return slots_.data() + count_; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const named_register& operator[](std::size_t index) const { return slots_[index]; }

    friend bool operator==(const register_file& a, const register_file& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    std::array<named_register, capacity> slots_{};
    std::size_t count_ = 0;
};

// A machine's memory, read only: capacity cells from cells on.
struct memory_view {
    const int* cells = nullptr;
    std::size_t capacity = 0;

    // The cell at address, or 0 outside the memory (a variable's cell may lie past the memory
    // of a machine smaller than the compiler assumed).
    int at(std::int64_t address) const {
        return address >= 0 && static_cast<std::uint64_t>(address) < capacity
                   ? cells[static_cast<std::size_t>(address)]
                   : 0;
    }
};

struct state_record {
    // The machine's counter; none for a machine whose counter is local to its run (the inlined
    // register machine), so that no view shows one.
    std::optional<int> counter;
    // Where the last run's counter stood when it ended, which the messages about that end
    // name: the counter itself on every machine that keeps one.
    int run_counter = 0;
    register_file registers;
    std::optional<int> test_result;             // the byte-sized machine's
    std::optional<std::span<const int>> stack;  // bottom first; none for a machine without
    memory_view memory;
    // How the last run ended; none while the machine can run on and no limit stopped it.
    std::optional<run_end> end;
    // The fault and the instruction that faulted.
    std::optional<fault_record<faults::exception>> fault;

    // The end and the fault as every view names them; a record taken after a run always has an
    // end, and one that faulted its fault.
    std::string_view status() const { return status_name(end.value_or(run_end::ran_out)); }
    std::string_view fault_name() const { return fault ? faults::name(fault->type) : ""; }
};

}  // namespace vmlab
