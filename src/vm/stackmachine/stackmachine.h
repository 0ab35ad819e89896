// The reference interpreter of the compiler's bytecode: an operand stack of ints, a memory of
// 100,000,000 ints and an instruction counter. A run ends when the counter leaves the program,
// when Halt runs, or when an instruction faults; a fault is recorded, never printed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "vm/base_vm.h"
#include "vm/common/memory_block.h"
#include "vm/common/run.h"
#include "vm/common/state_record.h"
#include "vm/stackmachine/stackmachine_instructionset.h"

namespace vmlab {

class stackmachine : public base_vm<StackmachineInstruction> {
public:
    using exception = faults::exception;
    using enum faults::exception;

    bool not_halted = true;
    bool exception_set = false;
    exception exception_type = MEMORY_OUT_OF_BOUNDS;  // meaningful only while exception_set
    static const int memory_size = machine_memory_cells;
    int* memory = nullptr;
    int instruction_counter = 0;
    std::vector<StackmachineInstruction> instructions;
    std::vector<int> vm_stack;
    std::ostream* vm_out;

    // Obtains the zero-filled memory of memory_cells cells (1 to memory_size) lazily
    // (untouched pages cost nothing); throws std::bad_alloc when it cannot be had. An address
    // at or past the last cell faults as one past memory_size does.
    explicit stackmachine(std::ostream* vm_out, int memory_cells = machine_memory_cells);
    ~stackmachine() override;
    stackmachine(const stackmachine&) = delete;
    stackmachine& operator=(const stackmachine&) = delete;

    void set_program_text(std::vector<StackmachineInstruction> bytecode) override;
    void interpret() override;
    void print_memory(int count) override;
    void set_memory(int location, int value) override;

    void execute(StackmachineInstruction instruction);
    // The cells of this machine's memory: memory_size unless it was made with fewer.
    int memory_cells() const { return memory_block_.size(); }
    void print_stack();
    void print_instructions();

    // True while the machine may run another instruction: the counter inside the program, not
    // halted, no fault.
    bool running() const;
    // How the machine stands once it cannot run on (a negative counter counts as past the
    // end); none while it can.
    std::optional<run_end> end() const;

    // Called after each executed instruction with the index it ran at.
    using step_observer = std::function<void(int counter, const StackmachineInstruction&)>;

    // Runs at most max_steps instructions, calling observe (when set) after each; returns true
    // when the limit stopped a run that could have gone on. interpret() is this without limit.
    bool interpret(std::uint64_t max_steps, const step_observer& observe = {});

    // The step-counted run under the caller's limits (none by default), telling how it ended.
    // Without an observer it is run_within's.
    run_end run(const run_limits& limits, const step_observer& observe = {});

    // The step-counted run with no observer: the reference loop here. An engine that can stop
    // at exactly the reference's step and state at its own speed does so instead.
    virtual run_end run_within(const run_limits& limits);

    // The machine as every view shows it: counter, stack, memory, how the last run ended (a
    // limit that stopped run() until the next run or reset; the faster engines' plain loops
    // start from a fresh or reset machine) and the fault.
    state_record snapshot() const;

    // Back to the state after construction, program, output stream and memory kept: counter 0,
    // empty stack, not halted, no fault. As on every machine, the memory is cleared apart, by
    // clear_memory(), so that a caller reusing one machine can clear just the cells it wrote.
    void reset();
    // Every memory cell back to 0, cheaply whatever was written (the memory's address may change).
    void clear_memory();

private:
    // The state one instruction works on while a run lasts.
    struct run_state;
    memory_block memory_block_;
    limit_stop limit_;
};

}  // namespace vmlab
