#include "vm/inlined-inner-loop/inlined-registermachine.h"

#include <algorithm>

#include "util/stringops.h"
#include "util/wrapping.h"

namespace vmlab {

namespace isa = registermachine_isa;

inlined_registermachine::inlined_registermachine(int memory_cells) : machine_state(memory_cells) {}

inlined_registermachine::~inlined_registermachine() = default;

void inlined_registermachine::set_program_text(std::string text) {
    const std::vector<std::string> commands = split(std::move(text), "\n");
    for (const std::string& command : commands)
        instructions.push_back(parse(trim(command)));
}

bool inlined_registermachine::running() const {
    return !last_end_ || *last_end_ == run_end::step_limit;
}

void inlined_registermachine::interpret() {
    run_window<false>(run_limits{}, nullptr);
}

bool inlined_registermachine::interpret(std::uint64_t max_steps, const step_observer& observe) {
    return run(run_limits{max_steps, no_stack_limit}, observe) == run_end::step_limit;
}

run_end inlined_registermachine::run(const run_limits& limits, const step_observer& observe) {
    return run_window<true>(limits, observe ? &observe : nullptr);
}

void inlined_registermachine::reset() {
    machine_state::reset();
    last_end_.reset();
    last_counter_ = 0;
}

state_record inlined_registermachine::snapshot() const {
    state_record state = shared_snapshot();
    state.run_counter = last_counter_;
    state.end = last_end_;
    // The run stops with its counter one past the instruction that faulted.
    if (last_end_ == run_end::faulted)
        state.fault = fault_record<exception>{exception_type, counter_before(last_counter_)};
    return state;
}

run_end inlined_registermachine::finish(run_end end, int counter) {
    last_end_ = end;
    last_counter_ = counter;
    return end;
}

// The one loop of both interprets; with Limited false it compiles to the plain loop, since
// the step count, the stack limit and the observer vanish. Enumerators are named through isa::
// here because g++ 12 fails on names brought in by `using enum` inside a member template.
template <bool Limited>
run_end inlined_registermachine::run_window(const run_limits& limits,
                                            const step_observer* observe) {
    // The window, the counter and the record being run are locals, so that the loop works on
    // values the compiler can keep in registers rather than on members behind `this`.
    instruction window[window_size];
    const std::size_t loaded = std::min(instructions.size(), std::size_t{window_size});
    std::copy_n(instructions.begin(), loaded, window);
    std::fill(window + loaded, window + window_size, instruction{isa::HALT, 0, 0});
    // The registers too, as five scalars: memory and the stack are ints that could alias the
    // register members, so working on the members would reload them after every store, and an
    // indexed local array would go through memory. A switch on the register number compiles
    // to branches that a loop predicts. They are written back before anyone outside the loop
    // can look at them.
    int a0 = reg_a, a1 = reg_b, a2 = reg_c, a3 = reg_d, a4 = reg_e;
    const auto get = [&](int reg) {
        switch (reg) {
            case 0: return a0;
            case 1: return a1;
            case 2: return a2;
            case 3: return a3;
            case 4: return a4;
            default: return 0;
        }
    };
    const auto set = [&](int reg, int val) {
        switch (reg) {
            case 0: a0 = val; break;
            case 1: a1 = val; break;
            case 2: a2 = val; break;
            case 3: a3 = val; break;
            case 4: a4 = val; break;
            default: break;
        }
    };
    const auto write_back = [&] {
        reg_a = a0;
        reg_b = a1;
        reg_c = a2;
        reg_d = a3;
        reg_e = a4;
    };
    const auto end_run = [&](run_end end, int at) {
        write_back();
        return finish(end, at);
    };
    const int cells = memory_cells();
    int next = 0;
    std::uint64_t steps = 0;
    for (;;) {
        if (static_cast<unsigned>(next) >= unsigned{window_size})
            return end_run(run_end::ran_out, next);
        if constexpr (Limited) {
            if (steps == limits.max_steps)
                return end_run(run_end::step_limit, next);
            ++steps;
        }
        // Fields read one by one from the window: a copy of the whole record is one wide load
        // that the loop then has to take apart.
        const instruction& current = window[next];
        const int counter = next;
        const auto observed = [&] {
            if constexpr (Limited) {
                if (observe != nullptr) {
                    write_back();
                    (*observe)(counter, current);
                }
            }
        };
        const auto out_of_bounds = [&] {
            fault(isa::MEMORY_OUT_OF_BOUNDS);
            observed();
            return end_run(run_end::faulted, counter_after(counter));
        };
        const int a = current.argument1;
        const int b = static_cast<int>(current.argument2);
        switch (current.operation) {
            case isa::R_CONST: set(a, b); break;
            case isa::R_ADD: set(a, wrap_add(get(a), get(b))); break;
            case isa::R_SUB: set(a, wrap_sub(get(a), get(b))); break;
            // Two cases rather than one shared: the shared one tests the operation again
            // inside, which costs the whole loop a branch.
            case isa::R_LOAD:
                if (!address_in_memory(get(b), cells))
                    return out_of_bounds();
                set(a, memory[get(b)]);
                break;
            case isa::R_STORE:
                if (!address_in_memory(get(a), cells))
                    return out_of_bounds();
                memory[get(a)] = get(b);
                break;
            case isa::R_MOVE: set(a, get(b)); break;
            case isa::R_PUSH:
                vm_stack.push_back(get(a));
                if constexpr (Limited) {
                    if (vm_stack.size() > limits.max_stack) {
                        observed();
                        return end_run(run_end::stack_limit, counter_after(counter));
                    }
                }
                break;
            case isa::R_JUMPGZ:
                if (get(a) != 0)
                    next = counter_before(b);
                break;
            case isa::R_INC: set(a, wrap_add(get(a), 1)); break;
            case isa::R_DEC: set(a, wrap_sub(get(a), 1)); break;
            case isa::HALT: observed(); return end_run(run_end::halted, counter);
            default: break;  // the stack operations and unknown values are passed over
        }
        observed();
        next = counter_after(next);
    }
}

}  // namespace vmlab
