// The x86-64 target, written with asmjit's assembler.
//
// Registers of the numbering: ebx, ebp, r12d (preserved by a call under both conventions), then
// ecx, edx, esi, edi (preserved on Windows only), r8d to r10d, and r13d unless the code is
// counted, when r13 holds the step count. r14 holds the context, r15 the memory; eax and r11d
// are scratch. Every value is written with a 32-bit operation, so the upper halves stay zero and
// a register can serve as an index. The prologue saves every register either calling convention
// (System V or Windows) preserves, so one prologue and one set of unwind codes serve both; the
// frame slots lie above the 32 bytes of Windows' shadow space. On Windows the code carries
// unwind data for its prologue, registered with the system, so that a debugger, a profiler or a
// structured exception can walk through its frame.
//
// The code is assembled into a buffer, copied into pages mapped read-write, and those pages are
// switched to read-execute before the first run: no page is writable and executable at once.
#include <asmjit/x86.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "vm/common/memory_block.h"
#include "vm/jit/target/target.h"

namespace vmlab {

namespace {

using namespace asmjit;

// A register number used by the rest of the program is an index into this array, so the names in
// register_name() must keep the same order. r13d stands last so that registers() can withdraw it
// from counted code just by giving one number fewer.
const x86::Gp numbered[] = {x86::ebx, x86::ebp, x86::r12d, x86::ecx,  x86::edx, x86::esi,
                            x86::edi, x86::r8d, x86::r9d,  x86::r10d, x86::r13d};
constexpr int numbered_count = sizeof(numbered) / sizeof(numbered[0]);

// These three are 64-bit registers that a call preserves, so they are loaded once in begin() and
// still hold after print() has called out. step_count is the full width of the r13d in the
// numbering, which is why the two uses exclude each other.
const x86::Gp context_base = x86::r14;
const x86::Gp memory_base = x86::r15;
const x86::Gp step_count = x86::r13;
// Neither scratch register has a number, so no operand can lie in one. flags(), load() and store()
// overwrite eax; r11 serves move() as the stack's base address and select() and store() as a
// second temporary. A value in either lasts only within one operation.
const x86::Gp scratch = x86::eax;
const x86::Gp scratch2 = x86::r11d;

// Saved in the prologue, restored in reverse in the epilogue.
const x86::Gp preserved[] = {x86::rbx, x86::rbp, x86::rsi, x86::rdi,
                             x86::r12, x86::r13, x86::r14, x86::r15};
constexpr std::size_t preserved_count = sizeof(preserved) / sizeof(preserved[0]);
// Space at the bottom of the frame that a called function may use under the Windows convention. It
// is reserved on both systems, so memory() finds slot 0 at rsp + 32 everywhere.
constexpr int shadow_space = 32;
// The frame is at most this large, so that one allocation code of the unwind data describes it.
constexpr int most_frame_slots = 100000;

// Asks asmjit where the host convention puts the arguments, so that begin() and print() need not
// name the registers themselves. A failure stays in error until begin() passes it on to the
// recorder.
struct HostConvention {
    FuncDetail code;   // void (JitContext*)
    FuncDetail print;  // int (void*, int)
    Error error = kErrorOk;

    explicit HostConvention(const Environment& environment) {
        error = code.init(FuncSignatureT<void, JitContext*>(CallConvId::kHost), environment);
        if (error == kErrorOk)
            error = print.init(FuncSignatureT<int, void*, int>(CallConvId::kHost), environment);
        // begin() reserves exactly shadow_space bytes for outgoing calls. A convention that wanted
        // more would let the printer write over the frame slots, so it is refused here.
        if (error == kErrorOk &&
            std::max(print.argStackSize(), print.spillZoneSize()) > std::uint32_t{shadow_space})
            error = kErrorInvalidState;
    }
};

// Lets the emitting methods ignore the result of each instruction: asmjit reports a failure here,
// the first one is kept, and finish() then gives no code at all.
class ErrorRecorder : public ErrorHandler {
public:
    Error error = kErrorOk;
    void handleError(Error err, const char*, BaseEmitter*) override {
        if (error == kErrorOk)
            error = err;
    }
};

#ifdef _WIN32
// One instruction of the prologue as the unwind data needs it; finish() builds these from the
// labels that mark_prologue_step() bound.
struct UnwindStep {
    std::uint32_t end;    // offset just past the prologue's instruction
    std::uint8_t pushed;  // the register pushed, or 0xff for the lowering of rsp
};
// This must match the prologue begin() writes: one code for each entry of preserved and two for
// the allocation. A further push needs a further code here, or write_unwind_data() would run past
// its array.
constexpr std::size_t unwind_codes = 10;  // 8 pushes and one large allocation (two codes)
constexpr std::size_t unwind_size =
    sizeof(std::uint32_t) + unwind_codes * sizeof(std::uint16_t) + sizeof(RUNTIME_FUNCTION);

// Rounds up to a multiple of 4, the alignment Windows requires of unwind information: code of 101
// bytes puts it at offset 104.
std::size_t unwind_offset(std::size_t code_size) {
    return (code_size + 3) & ~std::size_t{3};
}

// Writes the unwind header, its codes and then the function table entry behind the code. The
// addresses in the entry are offsets from the start of the pages, the same base that
// register_unwind_table() gives to the system. The pages must still be writable, and steps must
// hold the prologue in order and not be empty.
RUNTIME_FUNCTION* write_unwind_data(void* pages, std::size_t code_size,
                                    const std::vector<UnwindStep>& steps, int allocation) {
    auto* base = static_cast<std::uint8_t*>(pages);
    const std::size_t info = unwind_offset(code_size);
    std::uint8_t* header = base + info;
    std::uint16_t codes[unwind_codes] = {};
    std::size_t count = 0;
    // The codes undo the prologue from its last instruction back to its first.
    for (std::size_t index = steps.size(); index-- > 0;) {
        const UnwindStep& step = steps[index];
        if (step.pushed != 0xff) {
            // The low byte is the offset, the next four bits the operation (0 for a push) and the
            // top four the register. A one-byte push of rbx, register 3, at the very start gives
            // 0x3001.
            codes[count++] = static_cast<std::uint16_t>(step.end | (0u << 8) | (step.pushed << 12));
        } else {
            // UWOP_ALLOC_LARGE with the size in 8-byte units in the next code.
            codes[count++] = static_cast<std::uint16_t>(step.end | (1u << 8));
            // The unit of 8 bytes lets 16 bits hold the size: the smallest frame, 40 bytes, gives
            // 5, and the largest, with 100000 slots, is 400040 bytes and gives 50005.
            codes[count++] = static_cast<std::uint16_t>(allocation / 8);
        }
    }
    header[0] = 1;  // version 1, no handler
    // The length of the prologue. The last step is the lowering of rsp, so its end is where the
    // prologue ends; the moves that follow it change nothing an unwinder has to undo.
    header[1] = static_cast<std::uint8_t>(steps.back().end);
    header[2] = static_cast<std::uint8_t>(count);
    header[3] = 0;  // no frame register
    std::memcpy(header + 4, codes, sizeof codes);
    auto* table = reinterpret_cast<RUNTIME_FUNCTION*>(header + 4 + sizeof codes);
    table->BeginAddress = 0;
    table->EndAddress = static_cast<DWORD>(code_size);
    table->UnwindData = static_cast<DWORD>(info);
    return table;
}
#endif

// Owns the pages from the moment finish() has allocated them, so each early return there releases
// them. size_ is the whole allocation, which on Windows includes the unwind data, while code_size_
// covers the instructions alone.
class X86Code : public JitCode {
public:
    X86Code(void* start, std::size_t size, std::size_t code_size)
        : start_(start), size_(size), code_size_(code_size) {}
    ~X86Code() override {
#ifdef _WIN32
        // The table entry lies inside the pages, so the system must forget it before they are
        // released; otherwise a later stack walk would read unmapped memory.
        if (unwind_table_ != nullptr)
            RtlDeleteFunctionTable(unwind_table_);
#endif
        VirtMem::release(start_, size_);
    }
    X86Code(const X86Code&) = delete;
    X86Code& operator=(const X86Code&) = delete;

    void run(JitContext& context) const override {
        reinterpret_cast<void (*)(JitContext*)>(start_)(&context);
    }
    const void* start() const override {
        return start_;
    }
    std::size_t size() const override {
        return code_size_;
    }

#ifdef _WIN32
    // The system keeps the pointer and does not copy the entry. unwind_table_ is set only on
    // success, so the destructor never removes a table that was not added.
    bool register_unwind_table(RUNTIME_FUNCTION* table) {
        if (!RtlAddFunctionTable(table, 1, reinterpret_cast<DWORD64>(start_)))
            return false;
        unwind_table_ = table;
        return true;
    }
#endif

private:
    void* start_;
    std::size_t size_;
    std::size_t code_size_;
#ifdef _WIN32
    RUNTIME_FUNCTION* unwind_table_ = nullptr;
#endif
};

// The condition code that holds after flags() for `cond`.
x86::CondCode code_of(Cond cond) {
    // For not_positive and positive the flags come from a test, or from a compare with 0, of the
    // difference itself. Those leave the overflow flag clear, so the signed conditions kLE and kG
    // read its plain sign.
    switch (cond) {
        case Cond::not_positive: return x86::CondCode::kLE;
        case Cond::positive: return x86::CondCode::kG;
        case Cond::lt: return x86::CondCode::kL;
        case Cond::le: return x86::CondCode::kLE;
        case Cond::gt: return x86::CondCode::kG;
        case Cond::ge: return x86::CondCode::kGE;
        case Cond::eq: return x86::CondCode::kE;
        case Cond::ne: return x86::CondCode::kNE;
    }
    return x86::CondCode::kE;
}

// Emits machine code for one operation at a time. begin() comes first, since it writes the
// prologue and makes the label that exit() jumps to; finish() comes last and binds that label.
// Errors in between are not returned but collected in errors_.
class X86Target : public Target {
public:
    X86Target() {
        code_.init(Environment::host());
        code_.setErrorHandler(&errors_);
        code_.attach(&a_);
        // Lets align() fill the gap before a loop head with long nops instead of many single-byte
        // ones.
        a_.addEncodingOptions(EncodingOptions::kOptimizedAlign);
    }

    int registers(bool counted) const override {
        return counted ? numbered_count - 1 : numbered_count;
    }

    bool preserved_by_call(int reg) const override {
        const x86::Gp r = numbered[reg];
        // Compares register ids, not the registers, because numbered holds the 32-bit views and
        // preserved the 64-bit ones. ecx, edx and r8d to r10d are not in preserved and so fall
        // through to false.
        for (const x86::Gp& kept : preserved) {
            if (kept.id() != r.id())
                continue;
            // rsi and rdi are preserved on Windows only.
            if (r.id() == x86::Gp::kIdSi || r.id() == x86::Gp::kIdDi)
                return windows_;
            return true;
        }
        return false;
    }

    std::string register_name(int reg) const override {
        static const char* const names[] = {"ebx", "ebp", "r12d", "ecx",  "edx", "esi",
                                            "edi", "r8d", "r9d",  "r10d", "r13d"};
        return names[reg];
    }

    // Pushes the preserved registers, reserves the frame and loads the fixed registers. The pushes
    // leave the argument register unchanged, so the context can still be read from it afterwards.
    void begin(int frame_slots, bool counted) override {
        counted_ = counted;
        if (frame_slots > most_frame_slots)
            errors_.handleError(kErrorInvalidArgument, "frame", &a_);
        // Eight pushes and the return address leave rsp 8 below a multiple of 16.
        const int slots_bytes = (frame_slots * 4 + 15) & ~15;
        // The extra 8 bytes bring rsp back to a multiple of 16, as both conventions require at a
        // call. With 5 slots, 20 bytes round up to 32 and the allocation is 72; with the 72 bytes
        // of pushes and return address that makes 144, or 9 times 16.
        allocation_ = shadow_space + slots_bytes + 8;
        if (convention_.error != kErrorOk)
            errors_.handleError(convention_.error, "calling convention", &a_);
        // Made here, though bound only in finish(), so that each exit() can jump forward to the
        // one shared epilogue.
        epilogue_ = a_.newLabel();
        for (const x86::Gp& reg : preserved) {
            a_.push(reg);
            mark_prologue_step(reg.id());
        }
        a_.sub(x86::rsp, allocation_);
        mark_prologue_step(0xff);
        a_.mov(context_base, x86::gpq(convention_.code.arg(0).regId()));
        a_.mov(memory_base, x86::qword_ptr(context_base, offsetof(JitContext, memory)));
        if (counted)
            a_.mov(step_count, x86::qword_ptr(context_base, offsetof(JitContext, steps)));
    }

    // A label is its index in labels_. It may be the target of a jump before bind() gives it a
    // place.
    Label new_label() override {
        labels_.push_back(a_.newLabel());
        return labels_.size() - 1;
    }
    void bind(Label label) override { a_.bind(labels_[label]); }
    void align_loop_head() override { a_.align(AlignMode::kCode, 16); }
    void mark(int bytecode_index) override {
        // A bytecode instruction that emitted nothing shares its offset with the next one. The
        // later index replaces it, so the offsets in marks_ stay strictly increasing.
        if (!marks_.empty() && marks_.back().offset == a_.offset())
            marks_.back().index = bytecode_index;
        else
            marks_.push_back({a_.offset(), bytecode_index});
    }

    // Copies one value between any two places, except from one stack home to another: that reaches
    // memory(), which records an error. It may overwrite eax and r11, and a move of 0 into a
    // register changes the flags, so it must not stand between a compare and the jump that uses
    // it.
    void move(Operand to, Operand from) override {
        if (to == from)
            return;
        if (to.kind == Operand::Kind::stack) {
            const x86::Gp value = from.is_reg() ? gp(from) : scratch;
            if (!from.is_reg() && !from.is_imm())
                a_.mov(scratch, memory(from));
            // The stack's address is fetched from the context at each use, as no register is set
            // aside for it. A value from memory waits in eax meanwhile, since r11 is taken by the
            // address.
            a_.mov(x86::r11, x86::qword_ptr(context_base, offsetof(JitContext, stack)));
            if (from.is_imm())
                a_.mov(x86::dword_ptr(x86::r11, to.value * 4), from.value);
            else
                a_.mov(x86::dword_ptr(x86::r11, to.value * 4), value);
            return;
        }
        if (from.kind == Operand::Kind::stack) {
            a_.mov(x86::r11, x86::qword_ptr(context_base, offsetof(JitContext, stack)));
            const x86::Mem home = x86::dword_ptr(x86::r11, from.value * 4);
            if (to.is_reg()) {
                a_.mov(gp(to), home);
            } else {
                a_.mov(scratch, home);
                a_.mov(memory(to), scratch);
            }
            return;
        }
        if (to.is_reg()) {
            // The xor is a shorter encoding of zero than a mov, and also clears the upper half.
            if (from.is_imm() && from.value == 0)
                a_.xor_(gp(to), gp(to));
            else
                a_.emit(x86::Inst::kIdMov, gp(to), source(from));
            return;
        }
        // x86 has no move from memory to memory, so the value passes through eax.
        if (from.is_memory()) {
            a_.mov(scratch, memory(from));
            a_.mov(memory(to), scratch);
            return;
        }
        a_.emit(x86::Inst::kIdMov, memory(to), source(from));
    }

    // Picks the shortest form the places allow. Whatever the form, the result wraps at 32 bits,
    // and to may be the same place as a or b.
    void add(Operand to, Operand a, Operand b) override {
        if (to.is_reg()) {
            const x86::Gp t = gp(to);
            if (a == to) {
                a_.emit(x86::Inst::kIdAdd, t, source(b));
            } else if (b == to) {
                // to already holds b, and a sum does not depend on the order; moving a in first
                // would destroy b.
                a_.emit(x86::Inst::kIdAdd, t, source(a));
            } else if (a.is_reg() && b.is_reg()) {
                // lea adds into a third register without touching a or b. The address is computed
                // in 64 bits, but only its low 32 are kept, which is the wrapped sum: 0x7fffffff
                // plus 1 gives 0x80000000.
                a_.lea(t, x86::ptr(gp(a).r64(), gp(b).r64()));
            } else if (a.is_reg() && b.is_imm()) {
                a_.lea(t, x86::ptr(gp(a).r64(), b.value));
            } else if (b.is_reg() && a.is_imm()) {
                a_.lea(t, x86::ptr(gp(b).r64(), a.value));
            } else {
                a_.emit(x86::Inst::kIdMov, t, source(a));
                a_.emit(x86::Inst::kIdAdd, t, source(b));
            }
            return;
        }
        if (a == to && (b.is_reg() || b.is_imm())) {
            a_.emit(x86::Inst::kIdAdd, memory(to), source(b));
            return;
        }
        // An instruction takes at most one memory operand, so the sum is built in eax. to is
        // written last, so it may coincide with b.
        a_.emit(x86::Inst::kIdMov, scratch, source(a));
        a_.emit(x86::Inst::kIdAdd, scratch, source(b));
        a_.mov(memory(to), scratch);
    }

    void sub(Operand to, Operand a, Operand b) override {
        // When to is also b, loading a into it would lose the value to subtract, so that case goes
        // through eax below.
        if (to.is_reg() && b != to) {
            const x86::Gp t = gp(to);
            if (a == to) {
                // There is no lea that subtracts, so the constant is negated: a - 5 becomes a +
                // -5. INT32_MIN has no negative in an int and takes the mov and sub instead.
                a_.emit(x86::Inst::kIdSub, t, source(b));
            } else if (a.is_reg() && b.is_imm() && b.value != INT32_MIN) {
                a_.lea(t, x86::ptr(gp(a).r64(), -b.value));
            } else {
                a_.emit(x86::Inst::kIdMov, t, source(a));
                a_.emit(x86::Inst::kIdSub, t, source(b));
            }
            return;
        }
        if (!to.is_reg() && a == to && (b.is_reg() || b.is_imm())) {
            a_.emit(x86::Inst::kIdSub, memory(to), source(b));
            return;
        }
        a_.emit(x86::Inst::kIdMov, scratch, source(a));
        a_.emit(x86::Inst::kIdSub, scratch, source(b));
        a_.emit(x86::Inst::kIdMov, destination(to), scratch);
    }

    // The jump must directly follow flags(), as nearly any arithmetic in between would change the
    // condition.
    void branch(Cond cond, Operand a, Operand b, Label target) override {
        a_.j(flags(cond, a, b), labels_[target]);
    }

    void jump(Label target) override { a_.jmp(labels_[target]); }

    void set(Operand to, Cond cond, Operand a, Operand b) override {
        // The compare is finished before to is written, so to may be one of its operands. The set
        // instruction writes only the low byte, and movzx then clears the rest of the register,
        // keeping its upper half zero.
        a_.set(flags(cond, a, b), x86::al);
        if (to.is_reg()) {
            a_.movzx(gp(to), x86::al);
            return;
        }
        a_.movzx(scratch, x86::al);
        a_.mov(memory(to), scratch);
    }

    // Puts if_false in the result, compares, then overwrites it with if_true by a conditional
    // move. For lt on ecx and edx with 1 and 0 into ebx: xor ebx, ebx; cmp ecx, edx; mov eax, 1;
    // cmovl ebx, eax.
    void select(Operand to, Cond cond, Operand a, Operand b, Operand if_true,
                Operand if_false) override {
        // The result is built where no operand of the compare lies.
        const bool direct = to.is_reg() && to != a && to != b && to != if_true;
        // r11d is the fallback because flags() may use eax. if_false is not among the tests, as to
        // already holding it is harmless.
        const x86::Gp result = direct ? gp(to) : scratch2;
        // This has to come before flags(): for a constant 0 it emits an xor, which would destroy
        // the condition.
        move_into(result, if_false);
        const x86::CondCode code = flags(cond, a, b);
        if (if_true.is_imm()) {
            // A conditional move takes no constant, so it goes through eax, which is free again
            // after the compare. A plain mov is needed even for 0, because it leaves the flags
            // alone.
            a_.mov(scratch, if_true.value);
            a_.cmov(code, result, scratch);
        } else {
            a_.emit(cmov_of(code), result, source(if_true));
        }
        if (!direct)
            a_.emit(x86::Inst::kIdMov, destination(to), result);
    }

    // The address is copied to eax first, which clears the upper half of rax, so it can serve as
    // the index and to may be the register that held the address.
    void load(Operand to, Operand address, Label fault) override {
        a_.emit(x86::Inst::kIdMov, scratch, source(address));
        a_.cmp(scratch, machine_memory_cells);
        // The unsigned condition rejects negative addresses with the same compare: -1 reads as
        // 0xffffffff, which is above the limit.
        a_.jae(labels_[fault]);
        if (to.is_reg()) {
            a_.mov(gp(to), x86::dword_ptr(memory_base, x86::rax, 2));
        } else {
            a_.mov(scratch, x86::dword_ptr(memory_base, x86::rax, 2));
            a_.mov(memory(to), scratch);
        }
    }

    void store(Operand address, Operand value, Label fault) override {
        a_.emit(x86::Inst::kIdMov, scratch, source(address));
        a_.cmp(scratch, machine_memory_cells);
        a_.jae(labels_[fault]);
        const x86::Mem cell = x86::dword_ptr(memory_base, x86::rax, 2);
        if (value.is_reg()) {
            a_.mov(cell, gp(value));
        } else if (value.is_imm()) {
            a_.mov(cell, value.value);
        } else {
            // eax still holds the checked address, so a value from memory has to take the other
            // scratch register.
            a_.mov(scratch2, memory(value));
            a_.mov(cell, scratch2);
        }
    }

    // Nothing is saved around the call, so a value the caller still needs must lie in the frame or
    // in a register for which preserved_by_call() is true. A nonzero result from the function
    // leads to failed.
    void print(Operand value, Label failed) override {
        const x86::Gp printer = x86::gpq(convention_.print.arg(0).regId());
        const x86::Gp argument = x86::gpd(convention_.print.arg(1).regId());
        // The value first: it may lie in the printer's argument register.
        a_.emit(x86::Inst::kIdMov, argument, source(value));
        a_.mov(printer, x86::qword_ptr(context_base, offsetof(JitContext, printer)));
        a_.call(x86::qword_ptr(context_base, offsetof(JitContext, print)));
        a_.test(x86::eax, x86::eax);
        a_.jnz(labels_[failed]);
    }

    // Charges several steps at once, or none. With 3 left and 5 asked it jumps to settle with the
    // 3 intact; with exactly 5 left it goes on with 0.
    void count(int steps, Label settle) override {
        a_.cmp(step_count, steps);
        a_.jl(labels_[settle]);
        a_.sub(step_count, steps);
    }

    // Records where and why the code stopped, then leaves through the epilogue. The remaining
    // steps are not stored here but once, in the epilogue.
    void exit(const JitExit& exit) override {
        a_.mov(x86::dword_ptr(context_base, offsetof(JitContext, counter)), exit.counter);
        a_.mov(x86::dword_ptr(context_base, offsetof(JitContext, end)), static_cast<int>(exit.end));
        a_.mov(x86::dword_ptr(context_base, offsetof(JitContext, depth)), exit.depth);
        a_.jmp(epilogue_);
    }

    // Writes the epilogue and turns the assembled buffer into runnable pages, or gives null if any
    // step or any earlier instruction failed.
    std::unique_ptr<JitCode> finish() override {
        a_.bind(epilogue_);
        // This must precede the pops, which give r13 and r14 back to the caller.
        if (counted_)
            a_.mov(x86::qword_ptr(context_base, offsetof(JitContext, steps)), step_count);
        a_.add(x86::rsp, allocation_);
        for (std::size_t index = preserved_count; index-- > 0;)
            a_.pop(preserved[index]);
        a_.ret();
        // Sections get their final places and links their distances here; the size and the label
        // offsets read below depend on that.
        if (errors_.error != kErrorOk || code_.flatten() != kErrorOk ||
            code_.resolveUnresolvedLinks() != kErrorOk)
            return nullptr;
        const std::size_t code_size = code_.codeSize();
#ifdef _WIN32
        const std::size_t size = unwind_offset(code_size) + unwind_size;
#else
        const std::size_t size = code_size;
#endif
        void* pages = nullptr;
        if (code_size == 0 ||
            VirtMem::alloc(&pages, size, VirtMem::MemoryFlags::kAccessRW) != kErrorOk)
            return nullptr;
        // Taken into ownership at once, so the returns below need no release of their own.
        auto code = std::make_unique<X86Code>(pages, size, code_size);
        // Addresses are fixed for the place where the code will run, so relocation needs the pages
        // allocated and must come before the copy.
        if (code_.relocateToBase(reinterpret_cast<std::uint64_t>(pages)) != kErrorOk ||
            code_.copyFlattenedData(pages, size, CopySectionFlags::kPadTargetBuffer) != kErrorOk)
            return nullptr;
#ifdef _WIN32
        std::vector<UnwindStep> steps;
        for (const auto& [label, pushed] : prologue_)
            steps.push_back({static_cast<std::uint32_t>(code_.labelOffset(label)), pushed});
        // After the copy, whose padding of the rest of the buffer would wipe the table, and before
        // the pages lose their write access.
        RUNTIME_FUNCTION* table = write_unwind_data(pages, code_size, steps, allocation_);
#endif
        if (VirtMem::protect(pages, size, VirtMem::MemoryFlags::kAccessRX) != kErrorOk)
            return nullptr;
#ifdef _WIN32
        // Code without its table is not handed out: the object is dropped here, and its destructor
        // releases the pages.
        if (!code->register_unwind_table(table))
            return nullptr;
#endif
        return code;
    }

    std::vector<CodeMark> marks() const override {
        return marks_;
    }

private:
    CodeHolder code_;
    HostConvention convention_{Environment::host()};
    // Mutable because memory() is const yet has to record an operand it cannot address.
    mutable ErrorRecorder errors_;
    x86::Assembler a_;
    std::vector<asmjit::Label> labels_;
    asmjit::Label epilogue_;
    // A label just past each prologue instruction, with the id of the register pushed or 0xff;
    // read only when the unwind data is written.
    std::vector<std::pair<asmjit::Label, std::uint8_t>> prologue_;
    std::vector<CodeMark> marks_;
    bool counted_ = false;
    // Set by begin() and used again by the epilogue and the unwind data; all three must agree, or
    // rsp would not return to the saved registers.
    int allocation_ = 0;
#ifdef _WIN32
    static constexpr bool windows_ = true;
#else
    static constexpr bool windows_ = false;
#endif

    void mark_prologue_step(std::uint32_t pushed) {
        prologue_.emplace_back(a_.newLabel(), static_cast<std::uint8_t>(pushed));
        a_.bind(prologue_.back().first);
    }

    // The number is not checked, so it must be below what registers() gave.
    static x86::Gp gp(Operand op) {
        return numbered[op.value];
    }

    // Addresses a frame slot or a machine cell, both 4 bytes wide: frame slot 3 is at rsp + 44.
    // The address returned after an error is only a placeholder, since finish() then gives no
    // code.
    x86::Mem memory(Operand op) const {
        switch (op.kind) {
            case Operand::Kind::frame: return x86::dword_ptr(x86::rsp, shadow_space + 4 * op.value);
            case Operand::Kind::cell: return x86::dword_ptr(memory_base, 4 * op.value);
            default: break;
        }
        // Stack homes are moved by move() alone; anything else is a caller's mistake.
        errors_.error = kErrorInvalidArgument;
        return x86::dword_ptr(x86::rsp, 0);
    }

    // For the instructions emitted by id, whose operand may be a register, a constant or memory.
    // Two memory operands in one instruction cannot be encoded, so callers must rule that out.
    asmjit::Operand source(Operand op) const {
        if (op.is_reg())
            return gp(op);
        if (op.is_imm())
            return Imm(op.value);
        return memory(op);
    }

    asmjit::Operand destination(Operand op) const {
        if (op.is_reg())
            return gp(op);
        return memory(op);
    }

    void move_into(const x86::Gp& reg, Operand from) {
        if (from.is_imm() && from.value == 0)
            a_.xor_(reg, reg);
        else
            a_.emit(x86::Inst::kIdMov, reg, source(from));
    }

    // Sets the flags for cond(a, b) and gives the condition code that then holds exactly when
    // it does; clobbers eax.
    x86::CondCode flags(Cond cond, Operand a, Operand b) {
        if (cond == Cond::not_positive || cond == Cond::positive) {
            // The sign of the wrapped difference, which a compare's flags do not give.
            if (b.is_imm() && b.value == 0) {
                // With nothing to subtract, the value is its own difference and can be tested
                // where it lies.
                if (a.is_reg()) {
                    a_.test(gp(a), gp(a));
                    return code_of(cond);
                }
                if (a.is_memory()) {
                    a_.cmp(memory(a), 0);
                    return code_of(cond);
                }
            }
            if (a.is_reg() && b.is_imm() && b.value != INT32_MIN)
                a_.lea(scratch, x86::ptr(gp(a).r64(), -b.value));
            else {
                a_.emit(x86::Inst::kIdMov, scratch, source(a));
                a_.emit(x86::Inst::kIdSub, scratch, source(b));
            }
            // The sign must be read from the result itself. For a = INT32_MIN and b = 1 the
            // difference wraps to 0x7fffffff, which is positive, while a compare would call a the
            // smaller. lea sets no flags at all, so the test is needed there too.
            a_.test(scratch, scratch);
            return code_of(cond);
        }
        // A constant first: the compare the other way round.
        if (a.is_imm() && !b.is_imm()) {
            // cmp cannot have a constant on its left: lt of 5 and ecx becomes a compare of ecx
            // with 5 and the condition gt.
            std::swap(a, b);
            cond = swapped(cond);
        }
        // These pairs fit a single cmp. What remains, two memory operands or two constants, needs
        // the first one in eax.
        if (a.is_reg() || (a.is_memory() && !b.is_memory())) {
            a_.emit(x86::Inst::kIdCmp, destination(a), source(b));
            return code_of(cond);
        }
        a_.emit(x86::Inst::kIdMov, scratch, source(a));
        a_.emit(x86::Inst::kIdCmp, scratch, source(b));
        return code_of(cond);
    }

    // cond(b, a) for a signed compare cond(a, b).
    static Cond swapped(Cond cond) {
        switch (cond) {
            case Cond::lt: return Cond::gt;
            case Cond::le: return Cond::ge;
            case Cond::gt: return Cond::lt;
            case Cond::ge: return Cond::le;
            default: return cond;  // eq, ne
        }
    }

    static InstId cmov_of(x86::CondCode code) {
        return x86::Inst::cmovccFromCond(code);
    }
};

}  // namespace

std::unique_ptr<Target> make_host_target() {
    return std::make_unique<X86Target>();
}

}  // namespace vmlab
