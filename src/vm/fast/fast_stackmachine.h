// A second engine for the stack machine's bytecode, with the reference machine's observable
// behaviour and a much shorter path per instruction.
//
// It is a stackmachine: the same state (stack, memory, counter, flags, fault kind), the same
// inspection. interpret() translates the program (see fast_translator.h) and runs the
// translation with the top of the stack held in a local and, under GCC and Clang, threaded
// dispatch. A run under limits without an observer (run_within) runs a translation that charges
// the step budget per block and meets the stack limit where the depth analysis puts it; where
// the budget cannot cover the next block, the reference loop runs the exact remainder. An
// observed run is the reference's loop, one bytecode instruction per step. A program the
// translator declines runs on the reference loop. Either way the output, the end (ran out,
// halted, the fault with its counter, the step or stack limit), the stack and the memory are
// those of the reference machine.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "vm/fast/fast_translator.h"
#include "vm/stackmachine/stackmachine.h"

// Threaded dispatch needs the address of a label, which GCC and Clang offer; elsewhere, or
// with VMLAB_FAST_NO_THREADING defined, only the switch loop is built.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(VMLAB_FAST_NO_THREADING)
#define VMLAB_FAST_THREADING 1
#else
#define VMLAB_FAST_THREADING 0
#endif

namespace vmlab {

class fast_stackmachine : public stackmachine {
public:
    enum class dispatch {
        threaded,  // each operation jumps straight to the next one's code (switch where absent)
        switched,  // one switch in a loop
    };

    struct options {
        dispatch how = dispatch::threaded;
        FastTranslation techniques;
    };

    explicit fast_stackmachine(std::ostream* vm_out);
    fast_stackmachine(std::ostream* vm_out, options chosen,
                      int memory_cells = machine_memory_cells);

    void set_options(options chosen) { options_ = chosen; }

    using stackmachine::interpret;  // an observed step-counted run stays the reference's
    void interpret() override;
    run_end run_within(const run_limits& limits) override;

    // True when the last interpret() ran the translated code, false when it used the reference
    // loop (or had nothing to run).
    bool ran_translated() const { return ran_translated_; }

private:
    options options_;
    bool ran_translated_ = false;
    bool stopped_at_stack_limit_ = false;  // the last translated run met a StackStop

    // Runs a translation; counted, with `budget` steps, which is left as the run leaves it.
    // True when the run stopped at a block the budget could not cover, with the counter at
    // its start and the machine ready for the reference loop.
    bool run_translation(FastProgram& program, std::int64_t* budget = nullptr);
};

}  // namespace vmlab
