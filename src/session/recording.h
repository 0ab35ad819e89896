// A run recorded step by step for a view that shows each step: from a given step on, up to a
// number of steps, under limits of steps, stack, output and time that a server with many users
// can keep. What each step shows is the caller's to write; this decides which steps are
// recorded and how the run ended.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "session/machines.h"
#include "session/output_text.h"

namespace vmlab::session {

struct RecordLimits {
    std::uint64_t max_steps = 1'000'000;  // steps a run may take in all
    std::uint64_t max_trace = 10'000;     // steps recorded at once
    std::size_t max_output = 1 << 20;     // bytes of program output
    std::size_t max_stack = 100'000;      // operand stack values
    std::chrono::milliseconds time_limit{2000};
    // Bytes of machine memory the run may write, counted by the 4 KiB page of each cell first
    // written (a page only read costs nothing); 0 for no count. Past it: "memory-limit".
    std::uint64_t max_machine_memory = 0;
    // Looked at with the time limit: once set (from another thread), the run ends "stopped".
    const std::atomic<bool>* stop = nullptr;
};

// Which steps are recorded: from `from_step` on (the steps before it run unrecorded, to go
// on with a run), at most `max_trace` of them, in a run of at most `max_steps`; 0 takes the
// limit's, and neither may pass it.
struct RecordWindow {
    std::uint64_t from_step = 0;
    std::uint64_t max_steps = 0;
    std::uint64_t max_trace = 0;
};

struct RecordEnd {
    // How the views name the end: the machine's own ("ran-to-end", "halted", "fault",
    // "step-limit"), or the limit of the recording that stopped it: "trace-limit" (the
    // recorded steps are full; ask again from `executed`), "stack-limit", "output-limit",
    // "memory-limit", "time-limit", or "stopped" by the caller.
    std::string status;
    std::uint64_t executed = 0;  // every step run, recorded or not
};

namespace detail {

// Thrown by the observer to end a run at a limit; the machines let it pass through.
struct StopRecording {
    const char* status;
};

// The pages of machine memory a run has written, each counted once.
class WrittenPages {
public:
    explicit WrittenPages(std::uint64_t most_bytes) : most_bytes_(most_bytes) {}

    // Throws at the first page past the bound.
    void wrote(int cell) {
        if (most_bytes_ == 0 || cell < 0)
            return;
        const auto page = static_cast<std::size_t>(cell) / page_cells;
        if (page >= pages_.size())
            pages_.resize(page + 1);
        if (pages_[page])
            return;
        pages_[page] = true;
        if (++written_ * page_bytes > most_bytes_)
            throw StopRecording{"memory-limit"};
    }
    bool counting() const { return most_bytes_ != 0; }

private:
    static constexpr std::size_t page_bytes = 4096;
    static constexpr std::size_t page_cells = page_bytes / sizeof(int);
    std::uint64_t most_bytes_;
    std::vector<bool> pages_;
    std::uint64_t written_ = 0;
};

}  // namespace detail

// Runs the machine from its state. begin(const state_record&) is called once, with the state
// from which the steps are recorded (the end, when the run ended before from_step);
// record(const ObservedStep<Kind>&, std::uint64_t number) with each recorded step after it ran.
// `output` is where the machine prints, for the output limit (none for a machine that does
// not print).
template <class Kind, class Begin, class Record>
RecordEnd record_steps(typename Kind::Machine& machine, const RecordLimits& limits,
                       const RecordWindow& window, const OutputText* output, const Begin& begin,
                       const Record& record) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limits.time_limit;
    const std::uint64_t max_steps =
        std::min(window.max_steps == 0 ? limits.max_steps : window.max_steps, limits.max_steps);
    const std::uint64_t max_trace = std::min(
        std::min(window.max_trace == 0 ? limits.max_trace : window.max_trace, limits.max_trace),
        max_steps);
    // from_step may be anything a request sends: saturate rather than wrap round.
    const std::uint64_t budget =
        window.from_step > max_steps - max_trace ? max_steps : window.from_step + max_trace;
    RecordEnd ended;
    detail::WrittenPages pages(limits.max_machine_memory);
    bool begun = false;
    if (window.from_step == 0) {
        begin(machine.snapshot());
        begun = true;
    }
    try {
        // The stack limit is the recording's, which says so in the status.
        const run_end end = run_observed<Kind>(
            machine, {budget, std::numeric_limits<std::size_t>::max()},
            [&](const ObservedStep<Kind>& step) {
                const std::uint64_t number = ended.executed++;
                const state_record& state = step.after();
                // Every step's cell, recorded or not: the pages written count from the start.
                if (pages.counting()) {
                    if (const std::optional<int> written = step.written())
                        pages.wrote(*written);
                }
                if (state.stack && state.stack->size() > limits.max_stack)
                    throw detail::StopRecording{"stack-limit"};
                if (output != nullptr && output->view().size() > limits.max_output)
                    throw detail::StopRecording{"output-limit"};
                if (ended.executed % 1024 == 0) {
                    if (Clock::now() > deadline)
                        throw detail::StopRecording{"time-limit"};
                    if (limits.stop != nullptr && limits.stop->load(std::memory_order_relaxed))
                        throw detail::StopRecording{"stopped"};
                }
                if (number >= window.from_step) {
                    record(step, number);
                } else if (ended.executed == window.from_step) {
                    begin(state);
                    begun = true;
                }
            });
        // A step limit short of the run's own is the recording's.
        if (end == run_end::step_limit && budget < max_steps)
            ended.status = "trace-limit";
    } catch (const detail::StopRecording& stop) {
        ended.status = stop.status;
    }
    const state_record end = machine.snapshot();
    if (!begun)
        begin(end);
    if (ended.status.empty())
        ended.status = end.status();
    return ended;
}

}  // namespace vmlab::session
