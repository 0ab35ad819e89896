// The native tier for the stack machine's bytecode, with the reference machine's observable
// behaviour.
//
// It is a stackmachine (through the fast engine, its fallback): the same state, the same
// inspection. interpret() translates the program into machine code (see jit_compiler.h) and runs
// it; run(limits) does the same with code that keeps the limits and stops exactly where the
// reference's step-counted loop stops, on the same state. A run with an observer stays the
// reference's loop. A program the translator declines (a stack depth that is not fixed, a back end
// that fails) runs on the fast engine instead. Either way the output, the end (ran out, halted, the
// fault with its counter), the stack and the memory are those of the reference machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "vm/fast/fast_stackmachine.h"
#include "vm/jit/ir/passes/passes.h"
#include "vm/jit/jit_compiler.h"
#include "vm/jit/jit_emitter.h"

namespace vmlab {

class jit_stackmachine : public fast_stackmachine {
public:
    struct jit_options {
        // When not empty, each translation appends a line "START SIZE name" (hexadecimal
        // start and size) to this file, so that a profiler can name the generated code. The
        // usual place is perf_map_path(process id), in vm/engines.h.
        std::string perf_map;
        // The passes of the optimizing pipeline to leave out (by name, see ir_passes()).
        PassOptions passes;
        // Compile through the optimizing pipeline (vm/jit/ir/compile.h) instead of the
        // translator (jit_compiler.h). Exact on every suite, but not yet as fast.
        bool pipeline = false;
    };

    static bool available();

    explicit jit_stackmachine(std::ostream* vm_out);
    // A memory of fewer than memory_size cells runs on the fast engine (see translate).
    jit_stackmachine(std::ostream* vm_out, jit_options chosen,
                     int memory_cells = machine_memory_cells);
    ~jit_stackmachine() override;

    void interpret() override;

    using fast_stackmachine::interpret;  // an observed step-counted run stays the reference's
    // The run under `limits` without an observer: native code that counts, with the last few
    // steps on the reference's loop; the fast engine's counted run for a program declined here.
    run_end run_within(const run_limits& limits) override;

    // True when the last interpret() ran native code, false when it used the fast engine (or
    // had nothing to run).
    bool ran_native() const { return ran_native_; }

    // Bytes of machine code the last translation made.
    std::size_t code_size() const { return code_ ? code_->size() : 0; }

private:
    jit_options jit_options_;
    bool ran_native_ = false;
    std::unique_ptr<JitCode> code_;     // the last translation's code, released with the machine
    std::size_t code_stack_limit_ = 0;  // the deepest that code takes the stack
    std::exception_ptr print_error_;

    // Translates the program for a run from the current state; false when it is declined.
    bool translate(const JitLimits& limits);
    // Runs the last translation from the current state and records where it ended; returns
    // how it ended and the steps left of `steps` (for counted code).
    std::pair<JitEnd, std::uint64_t> run_native(std::size_t stack_limit, std::uint64_t steps);
    void write_perf_map(const JitCode& code) const;
    static int print(void* machine, int value);
};

}  // namespace vmlab
