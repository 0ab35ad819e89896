// How a run ended, in the machine contract's terms, with what the report needs beside it: each
// machine's port fills this record from its machine's fields.
#pragma once

#include <cstdint>
#include <string_view>

#include "vm/common/run.h"

namespace vmlab::cli {

// The name of a fault as messages and --state print it.

struct RunResult {
    run_end end = run_end::ran_out;
    faults::exception fault = faults::MEMORY_OUT_OF_BOUNDS;  // when end is faulted
    // The machine's counter where the run stopped, as --state shows it.
    std::int64_t counter = 0;
    // The instruction that faulted, when end is faulted.
    std::int64_t fault_at = 0;
};

}  // namespace vmlab::cli
