// The options shared by the subcommands that run a machine, and what every run reports when it
// stops: the machine state (--state), the fault or step-limit message, and the exit status.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "cli/source.h"

namespace vmlab::cli {

struct RunOptions {
    std::optional<std::uint64_t> max_steps;  // no limit when unset
    bool trace = false;
    bool state = false;
    std::uint32_t memory_cells = 16;

    std::uint64_t step_budget() const { return max_steps.value_or(UINT64_MAX); }
};

void add_run_options(CLI::App& command, RunOptions& options);

// Runs a machine the way the options ask: its own loop when neither a step limit nor a trace
// is wanted, otherwise the step-counted loop, calling trace_step after each instruction when
// tracing. True when the step limit stopped a run that could have gone on.
template <class Machine, class TraceStep>
bool run_as_asked(Machine& machine, const RunOptions& options, const TraceStep& trace_step) {
    if (!options.trace && !options.max_steps) {
        machine.interpret();
        return false;
    }
    if (!options.trace)
        return machine.interpret(options.step_budget());
    return machine.interpret(options.step_budget(), trace_step);
}

// The operand of every subcommand; "-" reads standard input.
void add_file_operand(CLI::App& command, std::string& file);

enum class RunEnd { RanToEnd, Halted, Fault, StepLimit };

struct RunResult {
    RunEnd end = RunEnd::RanToEnd;
    std::string_view fault;  // the fault's name, when end is Fault
    // The machine's counter where the run stopped, as --state shows it.
    std::int64_t counter = 0;
    // The instruction that faulted, when end is Fault. The stack and register machines have
    // already moved their counter one past it.
    std::int64_t fault_at = 0;
};

// How a run ended on the machines that report it through counter(), is_halted() and fault()
// (the byte-sized and the memory machine), whose only fault is a memory address out of range
// and whose counter stays on the instruction that faulted.
template <class Machine>
RunResult run_result(const Machine& machine, bool stopped_by_limit) {
    RunResult result;
    result.counter = machine.counter();
    if (machine.fault()) {
        result.end = RunEnd::Fault;
        result.fault = "MEMORY_OUT_OF_BOUNDS";
        result.fault_at = machine.fault()->counter;
    } else if (machine.is_halted()) {
        result.end = RunEnd::Halted;
    } else if (stopped_by_limit) {
        result.end = RunEnd::StepLimit;
    }
    return result;
}

// What --state shows of a machine; each line only for the machines that have it.
struct MachineView {
    std::optional<std::int64_t> counter;
    std::optional<std::span<const int>> registers;
    std::optional<int> test_result;
    const std::vector<int>* stack = nullptr;
    // The memory, cell by cell; the first memory_cells of memory_capacity are shown.
    std::function<int(std::size_t address)> memory_at;
    std::size_t memory_capacity = 0;
};

void write_state(std::ostream& out, const RunResult& result, const MachineView& machine,
                 std::uint32_t memory_cells);

// Reports a fault or the step limit on standard error, writes the state when asked, and gives
// the exit status of the run.
int finish_run(const SourceFile& source, const RunResult& result, const MachineView& machine,
               const RunOptions& options);

}  // namespace vmlab::cli
