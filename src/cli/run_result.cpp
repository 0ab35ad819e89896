/*
 * Maps a fault code to its printed name, with UNKNOWN for any value not listed.
 */
#include "cli/run_result.h"

namespace vmlab::cli {

std::string_view fault_name(faults::exception fault) {
    switch (fault) {
        case faults::MEMORY_OUT_OF_BOUNDS: return "MEMORY_OUT_OF_BOUNDS";
        case faults::STACK_POP_FROM_EMPTY: return "STACK_POP_FROM_EMPTY";
    }
    return "UNKNOWN";
}

}  // namespace vmlab::cli
