// The register machine with its inner loop inlined. It shares registermachine's instruction
// set, data members, parse, execute and printing; what it changes is interpret:
// - the dispatch of the register operations is written out in the loop instead of one execute
//   call per instruction, and the stack operations COPY..JUMPLEQ are passed over;
// - the program is read from a window of its first 16 records, copied into a local array, and
//   the counter is a local starting at 0 on every call (the data member instruction_counter is
//   never touched);
// - HALT returns at once (not_halted stays as it was) and the flags are not tested.
// So that control never reads outside the window, a short program's window is filled up with
// HALT and the run also ends when the counter leaves the window. R_LOAD and R_STORE with an
// address outside memory record MEMORY_OUT_OF_BOUNDS and end the run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "vm/common/run.h"
#include "vm/registermachine/registermachine_instructionset.h"
#include "vm/registermachine/registermachine_semantics.h"

namespace vmlab {

class inlined_registermachine : public registermachine_isa::machine_state {
public:
    using operation_type = registermachine_isa::operation_type;
    using enum registermachine_isa::operation_type;
    using exception = registermachine_isa::exception;
    using enum faults::exception;
    using instruction = registermachine_isa::instruction;

    // The number of records that take part in a run.
    static constexpr int window_size = 16;

    // Shared with the other register machine, as they are declared in machine_state.
    using machine_state::execute;
    using machine_state::instruction_to_string;
    using machine_state::parse;
    using machine_state::print_stack;
    using machine_state::read_register;
    using machine_state::write_register;
    // Obtains the zero-filled memory of memory_cells cells (1 to memory_size) lazily; throws
    // std::bad_alloc when it cannot be had.
    explicit inlined_registermachine(int memory_cells = machine_memory_cells);
    // Appends one record per line (trimmed, then parsed); exceptions of parse pass through,
    // leaving the lines before the bad one appended.
    void set_program_text(std::string text);
    void interpret();
    using machine_state::print_instructions;
    using machine_state::print_memory;
    using machine_state::set_memory;

    ~inlined_registermachine();
    inlined_registermachine(const inlined_registermachine&) = delete;
    inlined_registermachine& operator=(const inlined_registermachine&) = delete;

    // True before the first run and after a run that the step limit stopped with an
    // instruction still to run; false after HALT, a fault, or the counter leaving the window.
    bool running() const;
    // The machine as every view shows it: registers, stack, memory, how the last run ended and
    // its fault; no counter, since the counter is local to a run. Its run_counter is where the
    // last run's local counter stood when it ended: at HALT, the index of the HALT; after a
    // fault, one past the faulting instruction; at the step limit, the next instruction; after
    // leaving the window, the value outside it; 0 before the first run. Its end is none before
    // the first run.
    state_record snapshot() const;

    // Back to the state after construction, memory kept (see machine_state::reset), with no
    // last run.
    void reset();

    // Called after each executed instruction with its index in the window.
    using step_observer = std::function<void(int counter, const instruction&)>;

    // Runs at most max_steps instructions from the window's start, calling observe (when set)
    // after each; returns true when the limit stopped a run that could have gone on.
    // interpret() is this without limit.
    bool interpret(std::uint64_t max_steps, const step_observer& observe = {});

    // The step-counted run under the caller's limits (none by default); leaving the window
    // ends it as run_end::ran_out. The stack limit is checked after R_PUSH, the only operation
    // of this loop that grows the stack.
    run_end run(const run_limits& limits, const step_observer& observe = {});

private:
    template <bool Limited>
    run_end run_window(const run_limits& limits, const step_observer* observe);
    run_end finish(run_end end, int counter);

    std::optional<run_end> last_end_;
    int last_counter_ = 0;
};

}  // namespace vmlab
