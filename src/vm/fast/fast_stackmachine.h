// A second engine for the stack machine's bytecode, with the reference machine's observable
// behaviour and a much shorter path per instruction.
//
// It is a stackmachine: the same state (stack, memory, counter, flags, fault kind), the same
// inspection, the same step-counted run (interpret(max_steps, observe) is the reference's
// loop, one bytecode instruction per step). Only interpret() differs: it translates the
// program (see fast_translator.h) and runs the translation with the top of the stack held in
// a local and, under GCC and Clang, threaded dispatch. A program the translator declines runs
// on the reference loop. Either way the output, the end (ran out, halted, the fault with its
// counter), the stack and the memory are those of the reference machine.
#pragma once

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
    fast_stackmachine(std::ostream* vm_out, options chosen);

    void set_options(options chosen) { options_ = chosen; }

    using stackmachine::interpret;  // the step-counted run stays the reference's
    void interpret() override;

    // The cell at `address`, or 0 for an address outside memory.
    int memory_at(int address) const;

    // True when the last interpret() ran the translated code, false when it used the reference
    // loop (or had nothing to run).
    bool ran_translated() const { return ran_translated_; }

private:
    options options_;
    bool ran_translated_ = false;

    void run_translation(FastProgram& program);
};

}  // namespace vmlab
