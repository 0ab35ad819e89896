// How a run ended on the machines that keep a fault record and a halted flag (the byte-sized
// and the memory machine): their only fault is a memory address out of range, and their
// counter stays on the instruction that faulted, as the record says.
#pragma once

#include "cli/run_result.h"

namespace vmlab::cli {

template <class Machine>
RunResult result_from_record(const Machine& machine, bool stopped_by_limit) {
    RunResult result;
    result.counter = machine.counter();
    if (machine.fault()) {
        result.end = RunEnd::Fault;
        result.fault = Fault::MemoryOutOfBounds;
        result.fault_at = machine.fault()->counter;
    } else if (machine.is_halted()) {
        result.end = RunEnd::Halted;
    } else if (stopped_by_limit) {
        result.end = RunEnd::StepLimit;
    }
    return result;
}

}  // namespace vmlab::cli
