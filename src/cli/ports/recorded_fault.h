// How a run ended on the machines that keep a fault record and a halted flag (the byte-sized
// and the memory machine): their counter stays on the instruction that faulted, as the record
// says. Neither grows a stack, so a run of either cannot reach a stack limit and the plain loop
// serves whenever no step limit or trace is asked for.
#pragma once

#include <optional>

#include "cli/machine_view.h"
#include "cli/run_policy.h"
#include "cli/run_result.h"

namespace vmlab::cli {

template <class Machine>
run_end end_of_record(const Machine& machine) {
    if (machine.fault())
        return run_end::faulted;
    return machine.is_halted() ? run_end::halted : run_end::ran_out;
}

template <class Machine, class TraceStep>
run_end run_recorded(Machine& machine, const RunOptions& options, RunPath& path,
                     const TraceStep& trace_step) {
    const auto stays_within = [](std::size_t) { return true; };
    return path.settle(run_as_asked(machine, options, stays_within, trace_step),
                       [&] { return end_of_record(machine); });
}

template <class Machine>
RunResult result_from_record(const Machine& machine, run_end end) {
    RunResult result{end, faults::MEMORY_OUT_OF_BOUNDS, machine.counter(), 0};
    if (machine.fault()) {
        result.fault = machine.fault()->type;
        result.fault_at = machine.fault()->counter;
    }
    return result;
}

// The counter and the memory of either machine, read through its accessors.
template <class Machine>
MachineView view_of_record(const Machine& machine) {
    MachineView view;
    view.counter = machine.counter();
    view.memory_at = [&machine](std::size_t address) {
        return machine.memory_at(static_cast<int>(address));
    };
    view.memory_capacity = Machine::memory_capacity();
    return view;
}

}  // namespace vmlab::cli
