#include "session/timing.h"

#include <algorithm>
#include <memory>
#include <ostream>
#include <streambuf>

#include "session/output_text.h"

namespace vmlab::session {

namespace {

using Clock = std::chrono::steady_clock;

// The instructions a run of `code` takes under the step budget and the stack limit, counted on
// the reference machine apart from the timed runs (the count would slow the loop it measures).
// Only asked for a run that the reference ended within the limits that the engines keep too.
std::uint64_t count_steps(const std::vector<StackmachineInstruction>& code,
                          const TimingLimits& limits, Setup setup) {
    OutputText ignored;
    setup.output = &ignored;
    setup.engine = Engine::Reference;
    const auto machine = StackMachine::load(code, setup);
    std::uint64_t steps = 0;
    machine->run({limits.max_steps, limits.max_stack},
                 [&steps](int, const StackmachineInstruction&) { ++steps; });
    return steps;
}

// How a run ended, as the timing view compares it across the engines.
struct RunEnd {
    run_end end;
    int counter;
    int fault;  // the fault's kind, -1 for none
    std::vector<int> stack;
    bool operator==(const RunEnd&) const = default;
};

// Output that is not looked at: the repeated runs of a timing write here.
struct Discard : std::streambuf {
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

std::int64_t nanoseconds_since(Clock::time_point started) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count();
}

// A run shorter than this is timed again, run after run until the runs together last this
// long, so that a short program's figure is neither the clock's grain nor one cold start.
constexpr std::int64_t measurable_ns = 20'000'000;
constexpr int most_runs = 1'000;
// The runs again of one engine, with the resets between them, take at most this long.
constexpr auto most_repeating = std::chrono::milliseconds(200);

struct Timed {
    std::int64_t ns;  // of one run, the mean of `runs`
    int runs;
    bool measurable;  // the runs together lasted measurable_ns
};

// `once()` runs the program afresh and gives the nanoseconds of the run alone. The first run,
// already timed, stands when it is long enough; a short one is left out as the warm-up.
template <class Once>
Timed timed_again(std::int64_t first_ns, const Once& once, Clock::time_point deadline,
                  const std::atomic<bool>* stop) {
    if (first_ns >= measurable_ns)
        return {first_ns, 1, true};
    const Clock::time_point until = std::min(deadline, Clock::now() + most_repeating);
    std::int64_t total = 0;
    int runs = 0;
    while (total < measurable_ns && runs < most_runs && Clock::now() < until &&
           (stop == nullptr || !stop->load(std::memory_order_relaxed))) {
        total += once();
        ++runs;
    }
    if (runs == 0)
        return {first_ns, 1, false};
    return {total / runs, runs, total >= measurable_ns};
}

RunEnd end_of(const stackmachine& machine, run_end end) {
    return {end, machine.instruction_counter,
            machine.exception_set ? static_cast<int>(machine.exception_type) : -1,
            machine.vm_stack};
}

}  // namespace

Timing time_engines(const std::vector<StackmachineInstruction>& code, const TimingLimits& limits,
                    const Setup& setup) {
    Timing timing;
    // The reference engine runs in slices so that the time limit and the output cap hold; the
    // slices cost nothing next to the steps themselves.
    OutputText reference_output;
    Setup reference_setup = setup;
    reference_setup.output = &reference_output;
    reference_setup.engine = Engine::Reference;
    auto reference = StackMachine::load(code, reference_setup);
    const auto deadline = Clock::now() + limits.time_limit;
    const std::uint64_t slice = 1 << 16;
    std::uint64_t budget = limits.max_steps;
    const auto started = Clock::now();
    std::string& status = timing.stopped_by;
    // The step budget and the stack limit hold exactly (the faster engines keep them too); the
    // time and the output are looked at between slices.
    run_end reference_end = run_end::ran_out;
    while (reference->running()) {
        if (budget == 0) {
            status = "step-limit";
            reference_end = run_end::step_limit;
        } else if (Clock::now() > deadline) {
            status = "time-limit";
        } else if (reference_output.view().size() > limits.max_output) {
            status = "output-limit";
        } else if (limits.stop != nullptr && limits.stop->load(std::memory_order_relaxed)) {
            status = "stopped";
        }
        if (!status.empty())
            break;
        const std::uint64_t now = std::min(slice, budget);
        reference_end = reference->run_within({now, limits.max_stack});
        if (reference_end == run_end::stack_limit) {
            status = "stack-limit";
            break;
        }
        budget -= now;
    }
    const auto reference_ns = nanoseconds_since(started);
    timing.memory_size = reference->snapshot().memory.capacity;
    timing.output = reference_output.str();
    timing.reference = {reference_ns, 1, reference_ns >= measurable_ns, 0, false};
    // A run that the step budget or the stack limit stopped runs on the faster engines under
    // the same limits, which they keep at their own speed; one that the time or the output
    // stopped does not (those engines look at neither).
    if (!timing.engines_ran())
        return timing;
    // Such a run ends the same each time: it is run again, on a fresh machine whose output is
    // not kept, while its time is too short to read.
    // One machine an engine, back to its start (counter, stack, memory) between the runs,
    // which the time leaves out.
    Discard discarded;
    std::ostream discarding(&discarded);
    const auto timed_on = [&](Engine engine, std::int64_t first_ns) {
        Setup again = setup;
        again.output = &discarding;
        again.engine = engine;
        const std::unique_ptr<stackmachine> machine = StackMachine::load(code, again);
        return timed_again(
            first_ns,
            [&] {
                machine->reset();
                machine->clear_memory();
                const auto run_started = Clock::now();
                machine->run_within({limits.max_steps, limits.max_stack});
                return nanoseconds_since(run_started);
            },
            deadline, limits.stop);
    };
    const Timed again = timed_on(Engine::Reference, reference_ns);
    timing.reference = {again.ns, again.runs, again.measurable, 0, false};
    timing.steps = status == "step-limit" ? limits.max_steps : count_steps(code, limits, setup);
    const RunEnd expected = end_of(*reference, reference_end);
    for (const Engine engine : {Engine::Fast, Engine::Jit}) {
        if (!engine_available(engine))
            continue;
        OutputText output;
        Setup engine_setup = setup;
        engine_setup.output = &output;
        engine_setup.engine = engine;
        const std::unique_ptr<stackmachine> machine = StackMachine::load(code, engine_setup);
        const auto engine_started = Clock::now();
        const run_end end = machine->run_within({limits.max_steps, limits.max_stack});
        const auto ns = nanoseconds_since(engine_started);
        // The translation alone, timed apart after the run (which made the code and the back
        // end warm, as they are in the run): the least of a few tries.
        std::int64_t translate_ns = ns;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto translation_started = Clock::now();
            translate_only(engine, code);
            translate_ns = std::min(translate_ns, nanoseconds_since(translation_started));
        }
        const Timed timed = timed_on(engine, ns);
        (engine == Engine::Fast ? timing.fast : timing.native) = EngineTime{
            timed.ns, timed.runs, timed.measurable, translate_ns, ran_translated(*machine)};
        timing.same_output = timing.same_output && output.view() == reference_output.view();
        timing.same_end = timing.same_end && end_of(*machine, end) == expected;
    }
    return timing;
}

}  // namespace vmlab::session
