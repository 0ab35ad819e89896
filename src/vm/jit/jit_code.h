// What compiled code and its caller share: the context the code is run with, how a run of it
// ended, and the finished code. Every back end of the native tier produces a JitCode.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vmlab {

// How a run of compiled code ended, written into JitContext::end.
enum class JitEnd : int {
    ran_out = 0,       // the counter left the program
    halted = 1,        // Halt ran
    stack_fault = 2,   // an instruction found too few values
    memory_fault = 3,  // a Load or Store used an address outside memory
    // A limit is about to stop the run (the step budget cannot pay for the next block, or the
    // next instruction takes the stack past the limit): the caller runs on from `counter` on
    // the step-counted loop, which stops exactly where the reference does.
    settle = 4,
};

// What compiled code reads and writes; passed as its only argument. The layout is read by the
// generated code through offsetof, so it stays a plain record.
struct JitContext {
    int* memory;    // the machine's cells
    int* stack;     // every stack slot's home: slot k lives at stack[k] whenever it is spilled
    void* printer;  // handed back to the print routine
    // Nonzero when the value could not be written: the run then stops at the print.
    int (*print)(void* printer, int value);
    int counter;  // where the run stopped, as the reference counts it
    int end;      // a JitEnd
    int depth;    // values on the stack at the end, all spilled to `stack`
    // Code translated with a step count: the steps left, read at the start (less than 2^62),
    // written at the end (exact where the code settles).
    std::uint64_t steps;
};

// One way out of compiled code: the state to record.
struct JitExit {
    int counter;
    JitEnd end;
    int depth;
};

// Finished machine code: never writable while it is executable, released with the object.
class JitCode {
public:
    virtual ~JitCode() = default;
    virtual void run(JitContext& context) const = 0;
    virtual const void* start() const = 0;
    virtual std::size_t size() const = 0;
};

}  // namespace vmlab
