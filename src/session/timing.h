// The stack machine's engines timed on one program: the reference first, under limits that a
// server with many users can keep, then every faster engine under the same step budget and
// stack limit, each checked against the reference's output and end. A run too short to read is
// timed again until it can be (see timing.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session/machines.h"

namespace vmlab::session {

struct TimingLimits {
    std::uint64_t max_steps = 200'000'000;  // steps a timed run may take
    std::size_t max_stack = 100'000;
    std::size_t max_output = 1 << 20;  // bytes the reference may print before it is stopped
    std::chrono::milliseconds time_limit{2000};
    // Looked at with the time limit: once set (from another thread), the timing ends "stopped".
    const std::atomic<bool>* stop = nullptr;
};

struct EngineTime {
    std::int64_t ns = 0;  // of one run from its start, translation included: the mean of `runs`
    int runs = 1;
    // The runs together lasted long enough (20 ms) for the figure to stand above the clock's
    // grain and the noise of a shared machine; a shorter program is not told apart.
    bool measurable = false;
    std::int64_t translate_ns = 0;  // the translation alone (the faster engines)
    bool translated = false;        // the engine ran its own code, not a fallback
};

struct Timing {
    // Empty when the reference ran within every limit, else the limit that stopped it:
    // "step-limit", "stack-limit", "time-limit", "output-limit", "stopped".
    std::string stopped_by;
    EngineTime reference;
    // Only when the reference was stopped by nothing or by a limit the engines keep too
    // (the step budget, the stack limit):
    std::optional<std::uint64_t> steps;  // the instructions of the run
    std::optional<EngineTime> fast;      // none where the engine is not built
    std::optional<EngineTime> native;
    bool same_output = true;  // every engine printed what the reference printed
    bool same_end = true;     // and ended as it did (end, fault, counter, stack)
    std::string output;       // what the reference printed
    std::size_t memory_size = 0;

    bool engines_ran() const {
        return stopped_by.empty() || stopped_by == "step-limit" || stopped_by == "stack-limit";
    }
};

// `setup` gives the memory size; its output and engine are the timing's own.
Timing time_engines(const std::vector<StackmachineInstruction>& code, const TimingLimits& limits,
                    const Setup& setup);

}  // namespace vmlab::session
