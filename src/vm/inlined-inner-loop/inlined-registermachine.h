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
#include <string>
#include <vector>

#include "vm/registermachine/registermachine_instructionset.h"

namespace vmlab {

class inlined_registermachine {
public:
    using operation_type = registermachine_isa::operation_type;
    using enum registermachine_isa::operation_type;
    using exception = registermachine_isa::exception;
    using enum registermachine_isa::exception;
    using instruction = registermachine_isa::instruction;

    bool not_halted = true;
    bool exception_set = false;
    exception exception_type = MEMORY_OUT_OF_BOUNDS;  // meaningful only while exception_set
    int reg_a = 0;
    int reg_b = 0;
    int reg_c = 0;
    int reg_d = 0;
    int reg_e = 0;
    static constexpr unsigned int memory_size = registermachine_isa::memory_size;
    int* memory = nullptr;
    int instruction_counter = 0;  // kept for parity with registermachine; interpret ignores it
    std::vector<instruction> instructions;
    std::vector<int> vm_stack;

    // The number of records that take part in a run.
    static constexpr int window_size = 16;

    instruction parse(std::string instruction_text);
    void execute(instruction instruction);
    int read_register(int reg);
    void write_register(int reg, int val);
    std::string instruction_to_string(instruction instr);
    void print_stack();
    // Obtains the zero-filled memory lazily; throws std::bad_alloc when it cannot be had.
    inlined_registermachine();
    // Appends one record per line (trimmed, then parsed); exceptions of parse pass through,
    // leaving the lines before the bad one appended.
    void set_program_text(std::string text);
    void interpret();
    void print_memory(int count);
    void set_memory(int location, int value);
    void print_instructions();

    ~inlined_registermachine();
    inlined_registermachine(const inlined_registermachine&) = delete;
    inlined_registermachine& operator=(const inlined_registermachine&) = delete;

    // True before the first run and after a run that the step limit stopped with an
    // instruction still to run; false after HALT, a fault, or the counter leaving the window.
    bool running() const;
    // Where the last run's local counter stood when it ended: at HALT, the index of the HALT;
    // after a fault, one past the faulting instruction; at the step limit, the next instruction;
    // after leaving the window, the value outside it. 0 before the first run.
    int last_run_counter() const { return last_counter_; }
    bool last_run_halted() const { return last_end_ == run_end::halted; }

    // Called after each executed instruction with its index in the window.
    using step_observer = std::function<void(int counter, const instruction&)>;

    // Runs at most max_steps instructions from the window's start, calling observe (when set)
    // after each; returns true when the limit stopped a run that could have gone on.
    // interpret() is this without limit.
    bool interpret(std::uint64_t max_steps, const step_observer& observe = {});

private:
    enum class run_end : unsigned char { not_run, step_limit, halted, faulted, left_window };

    template <bool Limited>
    bool run(std::uint64_t max_steps, const step_observer* observe);
    bool finish(run_end end, int counter);

    run_end last_end_ = run_end::not_run;
    int last_counter_ = 0;
};

}  // namespace vmlab
