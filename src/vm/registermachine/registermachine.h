// A register machine: the stack machine's operand stack and memory plus five registers
// reg_a..reg_e, programmed in the line-oriented assembly of registermachine_instructionset.h.
// interpret runs `instructions` from the counter on, one execute per instruction, until the
// counter leaves the program, HALT runs or an instruction faults; a fault is recorded, never
// printed. Nothing a program does reads or writes outside the machine: out-of-range addresses
// fault, unknown register numbers read 0 and are not written, a negative jump target ends the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "vm/common/run.h"
#include "vm/registermachine/registermachine_instructionset.h"
#include "vm/registermachine/registermachine_semantics.h"

namespace vmlab {

class registermachine : public registermachine_isa::machine_state {
public:
    using operation_type = registermachine_isa::operation_type;
    using enum registermachine_isa::operation_type;
    using exception = registermachine_isa::exception;
    using enum faults::exception;
    using instruction = registermachine_isa::instruction;

    // Shared with the other register machine, as they are declared in machine_state.
    using machine_state::execute;
    using machine_state::instruction_to_string;
    using machine_state::parse;
    using machine_state::print_stack;
    using machine_state::read_register;
    using machine_state::write_register;
    // Obtains the zero-filled memory of memory_cells cells (1 to memory_size) lazily; throws
    // std::bad_alloc when it cannot be had.
    explicit registermachine(int memory_cells = machine_memory_cells);
    void interpret();
    using machine_state::print_instructions;
    using machine_state::print_memory;
    using machine_state::set_memory;

    ~registermachine();
    registermachine(const registermachine&) = delete;
    registermachine& operator=(const registermachine&) = delete;

    // True while another instruction may run: the counter inside the program, not halted, no
    // fault.
    bool running() const;

    // Called after each executed instruction with the index it ran at.
    using step_observer = std::function<void(int counter, const instruction&)>;

    // Runs at most max_steps instructions, calling observe (when set) after each; returns true
    // when the limit stopped a run that could have gone on. interpret() is this without limit.
    bool interpret(std::uint64_t max_steps, const step_observer& observe = {});

    // The step-counted run under the caller's limits (none by default), telling how it ended.
    run_end run(const run_limits& limits, const step_observer& observe = {});

    // Back to the state after construction, memory kept (see machine_state::reset).
    void reset();

    // The machine as every view shows it: counter, registers, stack, memory, how the last run
    // ended (a limit that stopped run() until the next run or reset) and the fault.
    state_record snapshot() const;

private:
    limit_stop limit_;
};

}  // namespace vmlab
