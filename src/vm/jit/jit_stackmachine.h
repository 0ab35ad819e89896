// The native tier for the stack machine's bytecode, with the reference machine's observable
// behaviour.
//
// It is a stackmachine (through the fast engine, its fallback): the same state, the same
// inspection, the same step-counted run (interpret(max_steps, observe) stays the reference's loop).
// Only interpret() differs: it translates the program into machine code (see jit_compiler.h) and
// runs it. A program the translator declines (a stack depth that is not fixed, a back end that
// fails) runs on the fast engine instead. Either way the output, the end (ran out, halted, the
// fault with its counter), the stack and the memory are those of the reference machine.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "vm/fast/fast_stackmachine.h"
#include "vm/jit/jit_emitter.h"

namespace vmlab {

class jit_stackmachine : public fast_stackmachine {
public:
    struct jit_options {
        // When not empty, each translation appends a line "START SIZE name" (hexadecimal
        // start and size) to this file, so that a profiler can name the generated code. The
        // usual place is perf_map_path(process id), in vm/engines.h.
        std::string perf_map;
    };

    static bool available();

    explicit jit_stackmachine(std::ostream* vm_out);
    jit_stackmachine(std::ostream* vm_out, jit_options chosen);
    ~jit_stackmachine() override;

    using stackmachine::interpret;  // the step-counted run stays the reference's
    void interpret() override;

    // True when the last interpret() ran native code, false when it used the fast engine (or
    // had nothing to run).
    bool ran_native() const { return ran_native_; }

    // Bytes of machine code the last translation made.
    std::size_t code_size() const { return code_ ? code_->size() : 0; }

private:
    jit_options jit_options_;
    bool ran_native_ = false;
    std::unique_ptr<JitCode> code_;  // the last translation's code, released with the machine
    std::exception_ptr print_error_;

    void run(const JitCode& code, std::size_t stack_limit);
    void write_perf_map(const JitCode& code) const;
    static void print(void* machine, int value);
};

}  // namespace vmlab
