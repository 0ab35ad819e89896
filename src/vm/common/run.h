// What every machine shares about a run: the faults it can record, how a run ends, the limits a
// caller may set, the counter rule of jumps, and the one step-counted run loop.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace vmlab {

namespace faults {
// A machine without an operand stack never records STACK_POP_FROM_EMPTY.
enum exception { MEMORY_OUT_OF_BOUNDS = 0, STACK_POP_FROM_EMPTY = 1 };

// The fault's name as messages, states and views write it.
constexpr std::string_view name(exception fault) {
    switch (fault) {
        case MEMORY_OUT_OF_BOUNDS: return "MEMORY_OUT_OF_BOUNDS";
        case STACK_POP_FROM_EMPTY: return "STACK_POP_FROM_EMPTY";
    }
    return "UNKNOWN";
}
}  // namespace faults

// A recorded fault: its kind and the counter of the instruction that was stopped.
template <class Kind>
struct fault_record {
    Kind type;
    int counter;
    friend bool operator==(const fault_record&, const fault_record&) = default;
};

enum class run_end : unsigned char {
    ran_out,      // the counter left the program
    halted,       // a halt instruction ran
    faulted,      // an instruction faulted; the machine holds the fault
    step_limit,   // the step budget was spent with an instruction still to run
    stack_limit,  // an instruction took the operand stack deeper than the caller allowed
};

// The run's end as states and views name it ("fault" is followed by the fault's name where
// the view has room for it).
constexpr std::string_view status_name(run_end end) {
    switch (end) {
        case run_end::ran_out: return "ran-to-end";
        case run_end::halted: return "halted";
        case run_end::faulted: return "fault";
        case run_end::step_limit: return "step-limit";
        case run_end::stack_limit: return "stack-limit";
    }
    return "unknown";
}

// What a machine keeps of its last step-counted run: the limit that stopped it, which its own
// flags cannot tell (the machine could run on). Forgotten when a run begins (so that a run left
// by an exception tells none) or the machine is reset.
class limit_stop {
public:
    void forget() { limit_.reset(); }
    // The end of a run that began with forget(), kept when it is a limit.
    run_end keep(run_end end) {
        if (end == run_end::step_limit || end == run_end::stack_limit)
            limit_ = end;
        return end;
    }
    // The limit, or else what the machine's flags tell.
    std::optional<run_end> end_or(std::optional<run_end> from_flags) const {
        return limit_ ? limit_ : from_flags;
    }

private:
    std::optional<run_end> limit_;
};

inline constexpr std::uint64_t no_step_limit = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::size_t no_stack_limit = std::numeric_limits<std::size_t>::max();

// No limit unless the caller sets one. The stack limit is the deepest operand stack allowed:
// the run ends right after the instruction that went deeper, with the counter past it.
struct run_limits {
    std::uint64_t max_steps = no_step_limit;
    std::size_t max_stack = no_stack_limit;
};

// The run loops add 1 to the counter after every instruction, so a jump leaves the counter one
// before its target. Unsigned arithmetic: the most negative target and the largest counter
// wrap instead of overflowing.
constexpr int counter_before(int target) {
    return static_cast<int>(static_cast<unsigned>(target) - 1u);
}
constexpr int counter_after(int counter) {
    return static_cast<int>(static_cast<unsigned>(counter) + 1u);
}

// The end of a machine that cannot run on, from its flags; none while it can.
constexpr std::optional<run_end> end_from(bool halted, bool faulted, bool counter_inside) {
    if (faulted)
        return run_end::faulted;
    if (halted)
        return run_end::halted;
    if (!counter_inside)
        return run_end::ran_out;
    return std::nullopt;
}

// What the step-counted run needs of a machine: whether it can go on, how it ended once it
// cannot, one step (which also tells the caller's observer), and the depth of its operand stack
// (0 for a machine without one). The loop asks only the plain flag on every step: the end kind
// is worked out once, after the last.
template <class Port>
concept steppable = requires(Port& port, const Port& view) {
    { view.running() } -> std::convertible_to<bool>;
    { view.end() } -> std::same_as<run_end>;
    port.step();
    { view.stack_depth() } -> std::convertible_to<std::size_t>;
};

template <steppable Port>
run_end run_steps(Port& port, const run_limits& limits) {
    const std::uint64_t max_steps = limits.max_steps;
    const std::size_t max_stack = limits.max_stack;
    for (std::uint64_t steps = 0; port.running(); ++steps) {
        if (steps == max_steps)
            return run_end::step_limit;
        port.step();
        // Without a stack limit the depth is not even looked at.
        if (max_stack != no_stack_limit && port.stack_depth() > max_stack)
            return run_end::stack_limit;
    }
    return port.end();
}

// The machine fields the step-counted run of a program in `instructions` reads: the counter
// into it and the operand stack (none for a machine that pushes nothing).
template <class Instruction>
struct program_fields {
    int& counter;
    const std::vector<Instruction>& instructions;
    const std::vector<int>* stack = nullptr;
};

// The step-counted run of such a machine, with one `execute(instruction)` a step, while
// `machine.running()`; `machine.end()` tells how it ended. The observer, when set, sees the
// counter the instruction ran at.
template <class Machine, class Instruction, class Observer, class Execute>
run_end run_counted(const Machine& machine, program_fields<Instruction> fields,
                    const run_limits& limits, const Observer& observe, const Execute& execute) {
    struct port {
        const Machine& machine;
        program_fields<Instruction> fields;
        const Observer& observe;
        const Execute& execute;

        bool running() const { return machine.running(); }
        run_end end() const { return machine.end().value_or(run_end::ran_out); }
        // Asked once: the observer cannot change during the run.
        const bool observed = static_cast<bool>(observe);
        void step() {
            const int counter = fields.counter;
            const Instruction instruction =
                fields.instructions[static_cast<std::size_t>(static_cast<unsigned>(counter))];
            execute(instruction);
            fields.counter = counter_after(fields.counter);
            if (observed)
                observe(counter, instruction);
        }
        std::size_t stack_depth() const {
            return fields.stack != nullptr ? fields.stack->size() : 0;
        }
    } machine_port{machine, fields, observe, execute};
    return run_steps(machine_port, limits);
}

}  // namespace vmlab
