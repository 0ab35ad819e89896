// The AArch64 target, written with asmjit's a64 assembler, for the AAPCS64 calling convention.
//
// Registers of the numbering: w19 to w25 (preserved by a call), then w9 to w15 (not preserved),
// and w26 unless the code is counted, when x26 holds the step count. x28 holds the context, x27
// the memory. w16 and w17 (the intra-call scratch pair, which nothing keeps a value in across a
// call here) are the value scratch, x8 and x30 the address scratch: the link register is saved in
// the prologue and free in the body, clobbered by print()'s call alone. x18, the platform
// register on some systems, is never touched. Every value is written with a 32-bit operation, so
// the upper halves are zero and a register can serve as a zero-extended index.
//
// The frame: x29 and x30, then x19 to x28, saved in 96 bytes below the caller's stack pointer,
// x29 pointing at the pair as the convention's frame record; the frame slots below them, at
// sp + 4 * slot, the stack pointer staying a multiple of 16 for the call.
//
// Constants are built with movz and movk (movn where the upper half is all ones); a compare
// goes through cmp or cmn with a 12-bit immediate where one fits, a test against zero through
// cbz/cbnz or tbz/tbnz on the sign bit, and a choice without a branch through cset and csel.
//
// The primitives are recorded and assembled at finish(), with conditional branches of 1 MiB's
// reach, and once more with every conditional branch over an unconditional one (128 MiB) where
// some label was out of that reach.
//
// The code is assembled into a buffer, copied into pages mapped read-write, and those pages are
// switched to read-execute and the instruction cache is flushed for them before the first run:
// no page is writable and executable at once, and no core runs stale instructions.
#include <asmjit/arm/a64assembler.h>
#include <asmjit/core/virtmem.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vm/common/memory_block.h"
#include "vm/jit/target/target.h"

namespace vmlab {

namespace {

using namespace asmjit;

const a64::GpW numbered[] = {a64::w19, a64::w20, a64::w21, a64::w22, a64::w23,
                             a64::w24, a64::w25, a64::w9,  a64::w10, a64::w11,
                             a64::w12, a64::w13, a64::w14, a64::w15, a64::w26};
constexpr int numbered_count = sizeof(numbered) / sizeof(numbered[0]);

const a64::GpX context_base = a64::x28;
const a64::GpX memory_base = a64::x27;
const a64::GpX step_count = a64::x26;
const a64::GpW scratch = a64::w16;
const a64::GpW scratch2 = a64::w17;
const a64::GpX address = a64::x8;
const a64::GpX offset_register = a64::x30;

// x29 and x30, then x19 to x28 in pairs: the save area the prologue makes.
constexpr int save_area = 96;
// The frame is at most this large (the x86-64 target's bound too), well inside what two
// 12-bit immediates (one shifted by 12) move the stack pointer by.
constexpr int most_frame_slots = 100000;

class ErrorRecorder : public ErrorHandler {
public:
    Error error = kErrorOk;
    void handleError(Error err, const char*, BaseEmitter*) override {
        if (error == kErrorOk)
            error = err;
    }
};

class A64Code : public JitCode {
public:
    A64Code(void* start, std::size_t size) : start_(start), size_(size) {}
    ~A64Code() override { VirtMem::release(start_, size_); }
    A64Code(const A64Code&) = delete;
    A64Code& operator=(const A64Code&) = delete;

    void run(JitContext& context) const override {
        reinterpret_cast<void (*)(JitContext*)>(start_)(&context);
    }
    const void* start() const override { return start_; }
    std::size_t size() const override { return size_; }

private:
    void* start_;
    std::size_t size_;
};

// The condition code that holds after flags() for `cond`.
a64::CondCode code_of(Cond cond) {
    switch (cond) {
        case Cond::not_positive: return a64::CondCode::kLE;
        case Cond::positive: return a64::CondCode::kGT;
        case Cond::lt: return a64::CondCode::kLT;
        case Cond::le: return a64::CondCode::kLE;
        case Cond::gt: return a64::CondCode::kGT;
        case Cond::ge: return a64::CondCode::kGE;
        case Cond::eq: return a64::CondCode::kEQ;
        case Cond::ne: return a64::CondCode::kNE;
    }
    return a64::CondCode::kEQ;
}

// An immediate of add, sub, cmp and cmn: 12 bits, or 12 bits shifted left by 12.
bool arithmetic_immediate(std::int64_t value) {
    return (value >= 0 && value <= 0xfff) ||
           (value > 0 && (value & 0xfff) == 0 && value <= 0xfff000);
}

// One pass of assembly over the primitives, with conditional branches that reach 1 MiB (near)
// or, each over an unconditional branch, 128 MiB (far).
class A64Emission {
public:
    A64Emission(std::size_t labels, bool far) : far_(far) {
        code_.init(Environment::host());
        code_.setErrorHandler(&errors_);
        code_.attach(&a_);
        for (std::size_t index = 0; index < labels; ++index)
            labels_.push_back(a_.newLabel());
    }

    // Near branches that could not reach their label: the pass is worth repeating far.
    bool out_of_reach() const { return errors_.error == kErrorInvalidDisplacement; }

    void begin(int frame_slots, bool counted) {
        counted_ = counted;
        if (frame_slots < 0 || frame_slots > most_frame_slots)
            errors_.handleError(kErrorInvalidArgument, "frame", &a_);
        frame_bytes_ = (frame_slots * 4 + 15) & ~15;
        epilogue_ = a_.newLabel();
        a_.stp(a64::x29, a64::x30, a64::ptr_pre(a64::sp, -save_area));
        a_.mov(a64::x29, a64::sp);
        a_.stp(a64::x19, a64::x20, a64::ptr(a64::sp, 16));
        a_.stp(a64::x21, a64::x22, a64::ptr(a64::sp, 32));
        a_.stp(a64::x23, a64::x24, a64::ptr(a64::sp, 48));
        a_.stp(a64::x25, a64::x26, a64::ptr(a64::sp, 64));
        a_.stp(a64::x27, a64::x28, a64::ptr(a64::sp, 80));
        move_stack_pointer(-frame_bytes_);
        a_.mov(context_base, a64::x0);
        a_.ldr(memory_base, a64::ptr(context_base, offsetof(JitContext, memory)));
        if (counted)
            a_.ldr(step_count, a64::ptr(context_base, offsetof(JitContext, steps)));
    }

    using Label = Target::Label;

    void bind(Label label) { a_.bind(labels_[label]); }
    void mark(int bytecode_index) {
        if (!marks_.empty() && marks_.back().offset == a_.offset())
            marks_.back().index = bytecode_index;
        else
            marks_.push_back({a_.offset(), bytecode_index});
    }

    void move(Operand to, Operand from) {
        if (to == from)
            return;
        if (to.is_reg()) {
            into(gp(to), from);
            return;
        }
        write(to, second_value_of(from, scratch));
    }

    void add(Operand to, Operand a, Operand b) {
        if (a.is_imm() && !b.is_imm())
            std::swap(a, b);
        const a64::GpW result = result_register(to);
        const a64::GpW left = value_of(a, scratch);
        if (b.is_imm() && arithmetic_immediate(b.value))
            a_.add(result, left, b.value);
        else if (b.is_imm() && arithmetic_immediate(-std::int64_t{b.value}))
            a_.sub(result, left, -std::int64_t{b.value});
        else
            a_.add(result, left, second_value_of(b, scratch2));
        write(to, result);
    }

    void sub(Operand to, Operand a, Operand b) {
        const a64::GpW result = result_register(to);
        subtract(result, a, b);
        write(to, result);
    }

    void branch(Cond cond, Operand a, Operand b, Label target) {
        const asmjit::Label& to = labels_[target];
        if (!far_ && b.is_imm() && b.value == 0) {
            // A test against zero needs no compare: cbz/cbnz, or the sign bit for lt and ge
            // (tbz and tbnz reach 32 KiB only, so a far pass compares).
            switch (cond) {
                case Cond::eq: a_.cbz(value_of(a, scratch), to); return;
                case Cond::ne: a_.cbnz(value_of(a, scratch), to); return;
                case Cond::lt: a_.tbnz(value_of(a, scratch), 31, to); return;
                case Cond::ge: a_.tbz(value_of(a, scratch), 31, to); return;
                default: break;
            }
        }
        flags(cond, a, b);
        jump_if(code_of(cond), to);
    }

    void jump(Label target) { a_.b(labels_[target]); }

    void set(Operand to, Cond cond, Operand a, Operand b) {
        flags(cond, a, b);
        const a64::GpW result = result_register(to);
        a_.cset(result, static_cast<std::uint32_t>(code_of(cond)));
        write(to, result);
    }

    void select(Operand to, Cond cond, Operand a, Operand b, Operand if_true, Operand if_false) {
        flags(cond, a, b);
        // Loads, movz and movk leave the flags as they are.
        const a64::GpW chosen = second_value_of(if_true, scratch);
        const a64::GpW otherwise = second_value_of(if_false, scratch2);
        const a64::GpW result = result_register(to);
        a_.csel(result, chosen, otherwise, static_cast<std::uint32_t>(code_of(cond)));
        write(to, result);
    }

    void load(Operand to, Operand where, Label fault) {
        const a64::GpW index = checked_address(where, fault);
        const a64::GpW result = result_register(to);
        a_.ldr(result, a64::ptr(memory_base, index, a64::uxtw(2)));
        write(to, result);
    }

    void store(Operand where, Operand value, Label fault) {
        const a64::GpW index = checked_address(where, fault);
        a_.str(second_value_of(value, scratch2), a64::ptr(memory_base, index, a64::uxtw(2)));
    }

    void print(Operand value, Label failed) {
        // The value first: no register of the numbering is an argument register.
        into(a64::w1, value);
        a_.ldr(a64::x0, a64::ptr(context_base, offsetof(JitContext, printer)));
        a_.ldr(scratch.x(), a64::ptr(context_base, offsetof(JitContext, print)));
        a_.blr(scratch.x());
        if (far_) {
            a_.cmp(a64::w0, 0);
            jump_if(a64::CondCode::kNE, labels_[failed]);
        } else {
            a_.cbnz(a64::w0, labels_[failed]);
        }
    }

    void count(int steps, Label settle) {
        if (arithmetic_immediate(steps)) {
            a_.cmp(step_count, steps);
            jump_if(a64::CondCode::kLT, labels_[settle]);
            a_.sub(step_count, step_count, steps);
            return;
        }
        constant(scratch, steps);
        a_.cmp(step_count, scratch.x());
        jump_if(a64::CondCode::kLT, labels_[settle]);
        a_.sub(step_count, step_count, scratch.x());
    }

    void exit(const JitExit& exit) {
        store_int(offsetof(JitContext, counter), exit.counter);
        store_int(offsetof(JitContext, end), static_cast<int>(exit.end));
        store_int(offsetof(JitContext, depth), exit.depth);
        a_.b(epilogue_);
    }

    std::unique_ptr<JitCode> finish() {
        a_.bind(epilogue_);
        if (counted_)
            a_.str(step_count, a64::ptr(context_base, offsetof(JitContext, steps)));
        move_stack_pointer(frame_bytes_);
        a_.ldp(a64::x19, a64::x20, a64::ptr(a64::sp, 16));
        a_.ldp(a64::x21, a64::x22, a64::ptr(a64::sp, 32));
        a_.ldp(a64::x23, a64::x24, a64::ptr(a64::sp, 48));
        a_.ldp(a64::x25, a64::x26, a64::ptr(a64::sp, 64));
        a_.ldp(a64::x27, a64::x28, a64::ptr(a64::sp, 80));
        a_.ldp(a64::x29, a64::x30, a64::ptr_post(a64::sp, save_area));
        a_.ret(a64::x30);
        // A branch out of reach may show at its label's binding or as the links are resolved.
        Error error = errors_.error;
        if (error == kErrorOk)
            error = code_.flatten();
        if (error == kErrorOk)
            error = code_.resolveUnresolvedLinks();
        if (error != kErrorOk) {
            errors_.error = error;
            return nullptr;
        }
        const std::size_t size = code_.codeSize();
        void* pages = nullptr;
        if (size == 0 || VirtMem::alloc(&pages, size, VirtMem::MemoryFlags::kAccessRW) != kErrorOk)
            return nullptr;
        auto code = std::make_unique<A64Code>(pages, size);
        if (code_.relocateToBase(reinterpret_cast<std::uint64_t>(pages)) != kErrorOk ||
            code_.copyFlattenedData(pages, size, CopySectionFlags::kPadTargetBuffer) != kErrorOk ||
            VirtMem::protect(pages, size, VirtMem::MemoryFlags::kAccessRX) != kErrorOk)
            return nullptr;
        VirtMem::flushInstructionCache(pages, size);
        return code;
    }

    const std::vector<CodeMark>& marks() const { return marks_; }

private:
    CodeHolder code_;
    mutable ErrorRecorder errors_;
    a64::Assembler a_;
    std::vector<asmjit::Label> labels_;
    asmjit::Label epilogue_;
    std::vector<CodeMark> marks_;
    bool counted_ = false;
    bool far_;
    int frame_bytes_ = 0;

    // Goes to `target` when `cc` holds.
    void jump_if(a64::CondCode cc, const asmjit::Label& target) {
        if (!far_) {
            a_.b(cc, target);
            return;
        }
        const asmjit::Label skip = a_.newLabel();
        a_.b(negateCond(cc), skip);
        a_.b(target);
        a_.bind(skip);
    }

    static a64::GpW gp(Operand op) { return numbered[op.value]; }

    // sp := sp + bytes, for |bytes| below 2^24.
    void move_stack_pointer(int bytes) {
        const int size = bytes < 0 ? -bytes : bytes;
        const int high = size & 0xfff000;
        const int low = size & 0xfff;
        for (const int part : {high, low}) {
            if (part == 0)
                continue;
            if (bytes < 0)
                a_.sub(a64::sp, a64::sp, part);
            else
                a_.add(a64::sp, a64::sp, part);
        }
    }

    // reg := value, with movz and movk (or movn).
    void constant(const a64::GpW& reg, std::int32_t value) {
        const std::uint32_t bits = static_cast<std::uint32_t>(value);
        const std::uint32_t low = bits & 0xffff;
        const std::uint32_t high = bits >> 16;
        if (high == 0xffff) {
            a_.movn(reg, ~low & 0xffff);
        } else if (low == 0 && high != 0) {
            a_.movz(reg, high, a64::lsl(16));
        } else {
            a_.movz(reg, low);
            if (high != 0)
                a_.movk(reg, high, a64::lsl(16));
        }
    }

    // The address base + offset as one load's operand, through the address scratch (and the
    // offset scratch) where the offset is beyond a scaled 12-bit immediate.
    a64::Mem at(const a64::GpX& base, std::int64_t offset) {
        if (offset >= 0 && offset % 4 == 0 && offset / 4 <= 0xfff)
            return a64::ptr(base, static_cast<std::int32_t>(offset));
        constant(offset_register.w(), static_cast<std::int32_t>(offset));
        a_.add(address, base, offset_register);
        return a64::ptr(address);
    }

    // Where a memory operand lives; a stack home's base is fetched into the address scratch.
    a64::Mem memory(Operand op) {
        switch (op.kind) {
            case Operand::Kind::frame: return at(a64::sp, std::int64_t{4} * op.value);
            case Operand::Kind::cell: return at(memory_base, std::int64_t{4} * op.value);
            case Operand::Kind::stack:
                a_.ldr(address, a64::ptr(context_base, offsetof(JitContext, stack)));
                return at(address, std::int64_t{4} * op.value);
            default: break;
        }
        errors_.handleError(kErrorInvalidArgument, "operand", &a_);
        return a64::ptr(a64::sp);
    }

    // reg := the operand's value.
    void into(const a64::GpW& reg, Operand from) {
        if (from.is_reg()) {
            if (gp(from).id() != reg.id())
                a_.mov(reg, gp(from));
        } else if (from.is_imm()) {
            constant(reg, from.value);
        } else {
            a_.ldr(reg, memory(from));
        }
    }

    // A register that holds the operand's value: its own, or `spare` loaded. A second source
    // operand (zero_register) may be wzr for zero; a first one may not, where 31 names sp.
    a64::GpW value_of(Operand op, const a64::GpW& spare, bool zero_register = false) {
        if (op.is_reg())
            return gp(op);
        if (zero_register && op.is_imm() && op.value == 0)
            return a64::wzr;
        into(spare, op);
        return spare;
    }
    a64::GpW second_value_of(Operand op, const a64::GpW& spare) {
        return value_of(op, spare, true);
    }

    // The register a result is made in: the destination's own, or the scratch to be written.
    static a64::GpW result_register(Operand to) { return to.is_reg() ? gp(to) : scratch; }

    // to := value, where `value` is to's register already or a scratch.
    void write(Operand to, const a64::GpW& value) {
        if (to.is_reg()) {
            if (gp(to).id() != value.id())
                a_.mov(gp(to), value);
            return;
        }
        a_.str(value, memory(to));
    }

    // result := a - b, wrapping; result is a's or b's register only when it is to receive it.
    void subtract(const a64::GpW& result, Operand a, Operand b) {
        if (a.is_imm() && a.value == 0) {
            a_.neg(result, second_value_of(b, scratch2));
            return;
        }
        const a64::GpW left = value_of(a, scratch);
        if (b.is_imm() && arithmetic_immediate(b.value))
            a_.sub(result, left, b.value);
        else if (b.is_imm() && arithmetic_immediate(-std::int64_t{b.value}))
            a_.add(result, left, -std::int64_t{b.value});
        else
            a_.sub(result, left, second_value_of(b, scratch2));
    }

    void store_int(std::size_t offset, int value) {
        const a64::GpW reg = value == 0 ? a64::wzr : scratch;
        if (value != 0)
            constant(scratch, value);
        a_.str(reg, a64::ptr(context_base, static_cast<std::int32_t>(offset)));
    }

    // The address in a register (for an index), or on to `fault` when it is outside memory.
    a64::GpW checked_address(Operand where, Label fault) {
        const a64::GpW index = value_of(where, scratch);
        constant(scratch2, machine_memory_cells);
        a_.cmp(index, scratch2);
        jump_if(a64::CondCode::kHS, labels_[fault]);
        return index;
    }

    // Sets the flags so that code_of(cond) holds exactly when cond(a, b) does; clobbers the
    // value scratch.
    void flags(Cond cond, Operand a, Operand b) {
        if ((cond == Cond::not_positive || cond == Cond::positive) &&
            !(b.is_imm() && b.value == 0)) {
            // The sign of the wrapped difference, which a compare's flags do not give when it
            // overflows: the difference itself is compared with zero.
            subtract(scratch, a, b);
            a_.cmp(scratch, 0);
            return;
        }
        const a64::GpW left = value_of(a, scratch);
        if (b.is_imm() && arithmetic_immediate(b.value))
            a_.cmp(left, b.value);
        else if (b.is_imm() && arithmetic_immediate(-std::int64_t{b.value}))
            a_.cmn(left, -std::int64_t{b.value});
        else
            a_.cmp(left, second_value_of(b, scratch2));
    }
};

// The primitives are recorded as they come and assembled at finish(): near first, and once
// more far when some conditional branch could not reach its label (code past 1 MiB, or a
// test of the sign bit past 32 KiB), so that code of any size the frame allows is made.
class A64Target : public Target {
public:
    int registers(bool counted) const override {
        return counted ? numbered_count - 1 : numbered_count;
    }

    bool preserved_by_call(int reg) const override {
        const std::uint32_t id = numbered[reg].id();
        return id >= 19 && id <= 28;
    }

    std::string register_name(int reg) const override {
        return "w" + std::to_string(numbered[reg].id());
    }

    void begin(int frame_slots, bool counted) override {
        record([=](A64Emission& e) { e.begin(frame_slots, counted); });
    }
    Label new_label() override { return labels_++; }
    void bind(Label label) override {
        record([=](A64Emission& e) { e.bind(label); });
    }
    void mark(int bytecode_index) override {
        record([=](A64Emission& e) { e.mark(bytecode_index); });
    }
    void move(Operand to, Operand from) override {
        record([=](A64Emission& e) { e.move(to, from); });
    }
    void add(Operand to, Operand a, Operand b) override {
        record([=](A64Emission& e) { e.add(to, a, b); });
    }
    void sub(Operand to, Operand a, Operand b) override {
        record([=](A64Emission& e) { e.sub(to, a, b); });
    }
    void branch(Cond cond, Operand a, Operand b, Label target) override {
        record([=](A64Emission& e) { e.branch(cond, a, b, target); });
    }
    void jump(Label target) override {
        record([=](A64Emission& e) { e.jump(target); });
    }
    void set(Operand to, Cond cond, Operand a, Operand b) override {
        record([=](A64Emission& e) { e.set(to, cond, a, b); });
    }
    void select(Operand to, Cond cond, Operand a, Operand b, Operand if_true,
                Operand if_false) override {
        record([=](A64Emission& e) { e.select(to, cond, a, b, if_true, if_false); });
    }
    void load(Operand to, Operand address, Label fault) override {
        record([=](A64Emission& e) { e.load(to, address, fault); });
    }
    void store(Operand address, Operand value, Label fault) override {
        record([=](A64Emission& e) { e.store(address, value, fault); });
    }
    void print(Operand value, Label failed) override {
        record([=](A64Emission& e) { e.print(value, failed); });
    }
    void count(int steps, Label settle) override {
        record([=](A64Emission& e) { e.count(steps, settle); });
    }
    void exit(const JitExit& exit) override {
        record([=](A64Emission& e) { e.exit(exit); });
    }

    std::unique_ptr<JitCode> finish() override {
        marks_.clear();
        for (const bool far : {false, true}) {
            A64Emission emission(labels_, far);
            for (const auto& call : calls_)
                call(emission);
            std::unique_ptr<JitCode> code = emission.finish();
            if (code != nullptr) {
                marks_ = emission.marks();
                return code;
            }
            if (!emission.out_of_reach())
                break;
        }
        return nullptr;
    }

    std::vector<CodeMark> marks() const override { return marks_; }

private:
    std::vector<std::function<void(A64Emission&)>> calls_;
    Label labels_ = 0;
    std::vector<CodeMark> marks_;

    template <typename Call>
    void record(Call call) {
        calls_.emplace_back(std::move(call));
    }
};

}  // namespace

std::unique_ptr<Target> make_host_target() {
    return std::make_unique<A64Target>();
}

}  // namespace vmlab
