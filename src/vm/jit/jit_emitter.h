// The interface between the native tier's translator and a code generator for one processor.
//
// The translator (jit_compiler.h) decides everything that is about the bytecode: the stack
// depth at each instruction, which pushes fold into their consumer, where each branch really
// lands, which cells are worth keeping in registers and where a run ends. It speaks to the
// code generator in stack slots (slot k is the k-th value from the bottom) and labels, so a
// back end only maps slots to registers or memory and writes instructions. The x86-64 back end
// (jit_x86_emitter.cpp) is written with asmjit; another processor or library implements this
// class and make_host_emitter().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "vm/jit/jit_code.h"

namespace vmlab {

class JitEmitter {
public:
    using Label = std::size_t;

    virtual ~JitEmitter() = default;

    // How many cells the back end can keep in registers across the whole run when the stack
    // holds at most `deepest` values and, with `counted`, a step count is kept too. With
    // `every_cell`, for code whose cached cells are every cell it touches and that has no load or
    // store with a computed address: the memory is then read only at its edges (the start,
    // prints and exits), and its base may keep a cell.
    virtual std::size_t cached_cell_capacity(std::size_t deepest, bool counted,
                                             bool every_cell) const = 0;

    // Starts the code: `labels` labels are available (0 to labels - 1), the run begins with
    // `entry_depth` values in their homes and goes to `entry`, the stack holds at most
    // `deepest` values (as for cached_cell_capacity()); `cached_cells` are loaded into
    // registers and written back at every exit, before every print and before every load or
    // store with a computed address (and read again after such a store). With `counted`, the
    // code keeps JitContext::steps; given more cells than cached_cell_capacity() with `counted`
    // (and at most as many as without), it keeps the count where it costs a cell no register.
    // With `every_cell` (as for cached_cell_capacity()), no call
    // names a cell outside `cached_cells` nor loads or stores through a computed address.
    virtual void begin(std::size_t labels, int entry_depth, std::size_t deepest,
                       const std::vector<int>& cached_cells, Label entry, bool counted,
                       bool every_cell) = 0;
    virtual void bind(Label label) = 0;
    // Pads the code so that what comes next (the head of a loop) starts where the processor
    // fetches it best: a short loop then does not cross a 64-byte line, which can halve its speed.
    virtual void align_loop_head() = 0;
    // A fresh label, beyond those of begin().
    virtual Label new_label() = 0;
    // A label that, when jumped to, leaves the code with `exit`.
    virtual Label exit_label(const JitExit& exit) = 0;
    // Counted code only: takes `steps` from the count, and when the count was below `steps` (as
    // signed numbers: a count is less than 2^62, and the translator may keep it below 0 for a
    // while), gives back `refund` and leaves with `settle`.
    virtual void count_steps(int steps, int refund, const JitExit& settle) = 0;
    // Counted code only: count_steps(), then on to `target` (one branch where the back end can).
    virtual void count_steps_then_jump(int steps, int refund, const JitExit& settle, Label target) {
        count_steps(steps, refund, settle);
        jump(target);
    }
    // Counted code only: takes `steps` from the count and goes to `target`, unless the count was
    // below `steps`: the code laid out next then runs, with the count as it is.
    virtual void take_steps_then_jump(int steps, Label target) = 0;
    // Counted code only: adds `steps` to the count (takes them where negative).
    virtual void refund_steps(int steps) = 0;

    virtual void set(int slot, int value) = 0;
    virtual void move(int to, int from) = 0;
    virtual void swap(int a, int b) = 0;
    virtual void add(int to, int from) = 0;  // to := to + from, wrapping
    virtual void add_imm(int to, int value) = 0;
    virtual void sub(int to, int from) = 0;  // to := to - from, wrapping
    virtual void sub_imm(int to, int value) = 0;
    virtual void add_cell(int to, int address) = 0;      // to := to + memory[address], wrapping
    virtual void sub_cell(int to, int address) = 0;      // to := to - memory[address], wrapping
    virtual void load_cell(int to, int address) = 0;     // address inside memory
    virtual void set_cell(int address, int value) = 0;   // address inside memory
    virtual void store_cell(int address, int from) = 0;  // address inside memory
    // slot := memory[slot], or `fault` when the address is outside memory.
    virtual void load_computed(int slot, Label fault) = 0;
    // memory[address_slot] := value_slot, or `fault` when the address is outside memory.
    virtual void store_computed(int address_slot, int value_slot, Label fault) = 0;
    // Where a conditional branch goes, and on which outcome: when its value is 0 or negative,
    // or with `when_positive` when it is positive.
    struct Branch {
        Label target;
        bool when_positive = false;
        // The difference is known never to wrap: a signed compare of its operands decides.
        bool exact = false;
    };

    virtual void jump(Label target) = 0;
    virtual void branch_if_not_positive(int slot, Branch way) = 0;
    // Branch when the wrapped difference to - from (or to - value) is 0 or negative; the
    // slot's value afterwards is unspecified (the translator only fuses where it is dead).
    virtual void branch_if_difference_not_positive(int to, int from, Branch way) = 0;
    virtual void branch_if_difference_imm_not_positive(int to, int value, Branch way) = 0;
    virtual void branch_if_difference_cell_not_positive(int to, int address, Branch way) = 0;
    // A whole assignment on cells: memory[to] := memory[a] + or - (memory[b] when b_is_cell,
    // else b itself), wrapping; every address inside memory.
    virtual void update_cell(int to, int a, bool b_is_cell, int b, bool addition) = 0;
    // A running sum kept apart from the cells: sum := (0 when `first`, else sum) + or -
    // (memory[b] when b_is_cell, else b), wrapping; then memory[address] += sum. Nothing but
    // update_cell, set_cell and accumulate comes between the first and the addition.
    virtual void accumulate(bool first, bool b_is_cell, int b, bool addition) = 0;
    virtual void add_sum(int address) = 0;
    // Jumps when the wrapped difference memory[a] - value is 0 or negative.
    virtual void branch_if_cell_difference_not_positive(int a, int value, Branch way) = 0;
    // Jumps when the wrapped difference memory[a] - memory[b] is 0 or negative.
    virtual void branch_if_cells_difference_not_positive(int a, int b, Branch way) = 0;
    // Jumps when the wrapped difference value - memory[a] is 0 or negative.
    virtual void branch_if_constant_minus_cell_not_positive(int value, int a, Branch way) = 0;
    // A test of the kinds above, as a value rather than a branch: the wrapped difference
    // memory[a] - b (a cell or a constant), or b - memory[a] with `constant_first`.
    struct Difference {
        int a = 0;
        bool b_is_cell = false;
        int b = 0;
        bool constant_first = false;
        bool exact = false;  // never wraps: a signed compare of its operands decides
        // Exact only: the test is whether the operands differ (a - b and b - a both 0 or
        // negative is their being equal), not the difference's sign.
        bool unequal = false;
    };
    // One side of a choice: a slot's value, or a constant.
    struct Choice {
        bool is_slot = false;
        int value = 0;  // the slot, or the constant
    };
    // to := if_positive when the difference is positive, else otherwise; without a branch, so
    // that a condition used as a number costs no misprediction. The choices may name `to`.
    virtual void select(int to, const Difference& test, Choice if_positive, Choice otherwise) = 0;
    // As select(), for an exact test without `unequal`, with three choices: by whether a is
    // greater than b, less, or equal to it.
    virtual void select_by_order(int to, const Difference& test, Choice greater, Choice less,
                                 Choice equal) = 0;
    // Counted code only: `slot` holds a truth value (0 or 1) plus twice a number of steps;
    // adds those steps to the count and leaves the truth value in the slot.
    virtual void take_truth_steps(int slot) = 0;
    // Prints `slot`; the slots below it (depth values) stay live across the call. When the
    // value cannot be written, goes to `failed` with the slot still holding it.
    virtual void print(int slot, int depth, Label failed) = 0;
    virtual void exit(const JitExit& exit) = 0;

    // The code, or null when the back end failed (out of memory, say).
    virtual std::unique_ptr<JitCode> finish() = 0;
};

// The back end for the processor this program runs on; null where there is none.
std::unique_ptr<JitEmitter> make_host_emitter();

}  // namespace vmlab
