#include "cli/run_result.h"

namespace vmlab::cli {

std::string_view fault_name(Fault fault) {
    switch (fault) {
        case Fault::MemoryOutOfBounds: return "MEMORY_OUT_OF_BOUNDS";
        case Fault::StackPopFromEmpty: return "STACK_POP_FROM_EMPTY";
    }
    return "UNKNOWN";
}

}  // namespace vmlab::cli
