// The native tier's target: the dozen primitives instruction selection lowers the IR to, and
// what a processor's back end must do for each. Nothing above this line knows a processor: the
// register allocator asks the target how many registers it has and which a call preserves, and
// instruction selection speaks in those registers, constants and memory operands.
//
// The values are 32-bit two's-complement ints, and every arithmetic primitive wraps.
//
// Operands (Operand): a register (0 to registers() - 1, the allocator's numbering; the target
// maps them to processor registers), an immediate (any int), or memory of three kinds, each a
// 32-bit int: a frame slot (the allocator's spill slots, 0 to frame_slots - 1 of begin()), a
// cell at a constant address (memory[address], address inside memory: the target may address
// it without a check), or a stack home (JitContext::stack[slot], where the caller reads the
// operand stack back at an exit and where the entry's values are; in move() only). Any primitive
// takes any operand kind where it reads a value; where it writes one (`to`), anything but an
// immediate. Two memory operands in one primitive are allowed: the target goes through its scratch
// registers. Registers given to a primitive are never its scratch registers.
//
// Flags and scratch: the target keeps two or more scratch registers of its own, outside the
// numbering, and may clobber them and the condition flags in every primitive. No value lives
// in the flags between primitives: a compare-and-branch, a set and a select each compare their
// own operands. Registers of the numbering other than `to` are never changed, except by print()
// (a call: see preserved_by_call()).
//
// Frame and calling convention: the code is one function `void(JitContext*)` in the host's
// calling convention (System V or Windows x64 on x86-64, AAPCS64 on Arm64). Its prologue saves
// whatever the host's convention asks to be preserved, keeps the context, the memory base and
// (in counted code) the step count in registers of its own, and makes room for the frame slots
// and for any space a call needs (Windows' shadow space, stack alignment). The stack homes are
// read through JitContext::stack. print() calls JitContext::print(JitContext::printer, value)
// under the host's convention.
//
// Exits and the step count: exit() writes JitContext::counter, end and depth and returns from
// the code (counted code also writes the count left into JitContext::steps). Whatever the
// caller reads back (the stack homes 0 to depth - 1, the cells) is written by moves before the
// exit. In counted code (begin's `counted`) the target holds JitContext::steps (read at the
// start, less than 2^62, a signed 64-bit count) and count(n, settle) takes n steps from it, or,
// when fewer than n are left, goes to `settle` with the count untouched; the code at `settle`
// is an exit like any other, and the caller finishes the run on the reference's step-counted
// loop from there.
//
// Code positions: mark(index) tells that the code emitted next stands for bytecode `index`,
// for the disassembly views (finish() keeps the marks with the code offsets they were made at).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vm/jit/jit_code.h"

namespace vmlab {

struct Operand {
    enum class Kind : std::uint8_t {
        none,
        reg,    // a register of the allocator's numbering
        imm,    // a constant
        frame,  // a frame slot
        cell,   // memory[value], value inside memory
        stack,  // JitContext::stack[value], in move() only
    };
    Kind kind = Kind::none;
    std::int32_t value = 0;

    static Operand reg(int number) { return {Kind::reg, number}; }
    static Operand imm(std::int32_t constant) { return {Kind::imm, constant}; }
    static Operand frame(int slot) { return {Kind::frame, slot}; }
    static Operand cell(int address) { return {Kind::cell, address}; }
    static Operand stack(int slot) { return {Kind::stack, slot}; }

    bool is_reg() const { return kind == Kind::reg; }
    bool is_imm() const { return kind == Kind::imm; }
    bool is_memory() const {
        return kind == Kind::frame || kind == Kind::cell || kind == Kind::stack;
    }
    friend bool operator==(const Operand&, const Operand&) = default;
};

// What a compare decides on, for operands a and b.
enum class Cond : std::uint8_t {
    not_positive,  // the wrapped difference a - b is 0 or negative (the bytecode's jumpleq)
    positive,      // the wrapped difference a - b is positive
    // Signed compares of a and b themselves, where the wrapped difference cannot tell apart.
    lt,
    le,
    gt,
    ge,
    eq,
    ne,
};

// The opposite condition: true exactly where `cond` is false.
constexpr Cond negate(Cond cond) {
    switch (cond) {
        case Cond::not_positive: return Cond::positive;
        case Cond::positive: return Cond::not_positive;
        case Cond::lt: return Cond::ge;
        case Cond::le: return Cond::gt;
        case Cond::gt: return Cond::le;
        case Cond::ge: return Cond::lt;
        case Cond::eq: return Cond::ne;
        case Cond::ne: return Cond::eq;
    }
    return cond;
}

// Where code positions are, once the code is finished: `offset` bytes from the start, code for
// bytecode `index`.
struct CodeMark {
    std::size_t offset;
    int index;
};

class Target {
public:
    using Label = std::size_t;

    virtual ~Target() = default;

    // Registers of the numbering: 0 to registers(counted) - 1 (counted code may have fewer,
    // its count taking one).
    virtual int registers(bool counted) const = 0;
    // True when a value in `reg` survives print() (a callee-saved register).
    virtual bool preserved_by_call(int reg) const = 0;
    // The processor's name of the register, for views ("ebx", "w19").
    virtual std::string register_name(int reg) const = 0;

    // Starts the code: the frame has `frame_slots` slots; with `counted`, the step count is kept.
    virtual void begin(int frame_slots, bool counted) = 0;
    virtual Label new_label() = 0;
    virtual void bind(Label label) = 0;
    // A hint that `label`, bound next, heads a loop: the target may align it.
    virtual void align_loop_head() {}
    virtual void mark(int bytecode_index) = 0;

    // to := from.
    virtual void move(Operand to, Operand from) = 0;
    // to := a + b, to := a - b, wrapping; `to` may be a or b.
    virtual void add(Operand to, Operand a, Operand b) = 0;
    virtual void sub(Operand to, Operand a, Operand b) = 0;
    // Goes to `target` when cond(a, b) holds, else on.
    virtual void branch(Cond cond, Operand a, Operand b, Label target) = 0;
    virtual void jump(Label target) = 0;
    // to := 1 when cond(a, b) holds, else 0; `to` may be a or b.
    virtual void set(Operand to, Cond cond, Operand a, Operand b) = 0;
    // to := if_true when cond(a, b) holds, else if_false, without a branch; any operand may be
    // `to`.
    virtual void select(Operand to, Cond cond, Operand a, Operand b, Operand if_true,
                        Operand if_false) = 0;
    // to := memory[address], or on to `fault` (nothing written) when the address is outside
    // 0 to machine_memory_cells - 1.
    virtual void load(Operand to, Operand address, Label fault) = 0;
    // memory[address] := value, or on to `fault` (nothing written) when outside.
    virtual void store(Operand address, Operand value, Label fault) = 0;
    // Calls the print routine with `value`; when it returns nonzero, on to `failed`. Registers
    // for which preserved_by_call() is false hold garbage afterwards.
    virtual void print(Operand value, Label failed) = 0;
    // Counted code only: takes `steps` from the count, or goes to `settle` when fewer are left.
    virtual void count(int steps, Label settle) = 0;
    // Leaves the code with `exit` (see above).
    virtual void exit(const JitExit& exit) = 0;

    // The code, or null when the back end failed (out of memory, say).
    virtual std::unique_ptr<JitCode> finish() = 0;
    // The marks of the last finish(), in code order.
    virtual std::vector<CodeMark> marks() const = 0;
};

// The target for the processor this program runs on; null where there is none.
std::unique_ptr<Target> make_host_target();

}  // namespace vmlab
