// How a run ended, in the command line's own terms: each machine's port translates its
// machine's state into this record.
#pragma once

#include <cstdint>
#include <string_view>

namespace vmlab::cli {

enum class RunEnd { RanToEnd, Halted, Fault, StepLimit, StackLimit };

// The faults of every machine, under the names that messages and --state use.
enum class Fault { MemoryOutOfBounds, StackPopFromEmpty };

std::string_view fault_name(Fault fault);

struct RunResult {
    RunEnd end = RunEnd::RanToEnd;
    Fault fault = Fault::MemoryOutOfBounds;  // when end is Fault
    // The machine's counter where the run stopped, as --state shows it.
    std::int64_t counter = 0;
    // The instruction that faulted, when end is Fault.
    std::int64_t fault_at = 0;
};

}  // namespace vmlab::cli
