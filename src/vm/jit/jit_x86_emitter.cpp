// The x86-64 back end, written with asmjit's assembler.
//
// Registers: the lowest seven stack slots live in ecx, esi, edi, r8d to r11d (slots above them
// in their homes in the stack buffer); up to three cached cells in ebx, ebp and r12d, which a
// call preserves; r13 holds the stack buffer, r14 the context, r15 the memory; eax and edx are
// scratch. Every value is written with a 32-bit operation, so the upper halves stay zero and a
// slot can serve as an index. The prologue saves every register either calling convention
// (System V or Windows) asks to be preserved; no vector register is used, so Windows' xmm6 to
// xmm15 need no saving. On Windows the code carries unwind data for its prologue, registered
// with the system, so that a debugger, a profiler or a structured exception can walk through
// its frame.
//
// The code is assembled into a buffer, copied into pages mapped read-write, and those pages are
// switched to read-execute before the first run: no page is writable and executable at once.
#include <asmjit/x86.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <tuple>

#ifdef _WIN32
#include <windows.h>
#endif

#include "vm/common/memory_block.h"
#include "vm/jit/jit_emitter.h"
#include "vm/stackmachine/stackmachine.h"

namespace vmlab {

namespace {

using namespace asmjit;

constexpr int register_slots = 7;

x86::Gp slot_register(int slot) {
    static const x86::Gp registers[register_slots] = {x86::ecx, x86::esi,  x86::edi, x86::r8d,
                                                      x86::r9d, x86::r10d, x86::r11d};
    return registers[slot];
}

const x86::Gp cache_registers[] = {x86::ebx, x86::ebp, x86::r12d};
constexpr std::size_t cache_capacity = sizeof(cache_registers) / sizeof(cache_registers[0]);

const x86::Gp stack_base = x86::r13;
const x86::Gp context = x86::r14;
const x86::Gp memory_base = x86::r15;

// Saved in the prologue, restored in reverse in the epilogue.
const x86::Gp preserved[] = {x86::rbx, x86::rbp, x86::rsi, x86::rdi,
                             x86::r12, x86::r13, x86::r14, x86::r15};

#if defined(_WIN32)
const x86::Gp argument0 = x86::rcx;
const x86::Gp argument1 = x86::edx;
#else
const x86::Gp argument0 = x86::rdi;
const x86::Gp argument1 = x86::esi;
#endif
// Eight pushes leave the stack 16-aligned less 8; 40 more align it for calls and give the
// Windows convention its 32 bytes of shadow space.
constexpr int frame_size = 40;

// Records the first error asmjit reports; the code is then dropped.
class ErrorRecorder : public ErrorHandler {
public:
    Error error = kErrorOk;
    void handleError(Error err, const char*, BaseEmitter*) override {
        if (error == kErrorOk)
            error = err;
    }
};

#ifdef _WIN32
// The unwind data of one function whose prologue pushes registers and then lowers rsp: the
// UNWIND_INFO and RUNTIME_FUNCTION records of the Windows x64 exception handling, placed after
// the code in its own pages.
struct UnwindStep {
    std::uint32_t end;    // offset just past the prologue's instruction
    std::uint8_t pushed;  // the register pushed, or 0xff for the lowering of rsp
};
constexpr std::size_t unwind_codes = 10;  // 8 pushes and one allocation, padded to even
static_assert(sizeof(preserved) / sizeof(preserved[0]) + 1 <= unwind_codes);
constexpr std::size_t unwind_size =
    sizeof(std::uint32_t) + unwind_codes * sizeof(std::uint16_t) + sizeof(RUNTIME_FUNCTION);

std::size_t unwind_offset(std::size_t code_size) {
    return (code_size + 3) & ~std::size_t{3};
}

// Writes the records into pages (still writable) at unwind_offset(code_size); gives the table.
RUNTIME_FUNCTION* write_unwind_data(void* pages, std::size_t code_size,
                                    const std::vector<UnwindStep>& steps) {
    auto* base = static_cast<std::uint8_t*>(pages);
    const std::size_t info = unwind_offset(code_size);
    std::uint8_t* header = base + info;
    header[0] = 1;  // version 1, no handler
    header[1] = static_cast<std::uint8_t>(steps.back().end);
    header[2] = static_cast<std::uint8_t>(steps.size());
    header[3] = 0;  // no frame register
    // The codes undo the prologue from its last instruction back to its first.
    std::uint16_t codes[unwind_codes] = {};
    for (std::size_t index = 0; index < steps.size(); ++index) {
        const UnwindStep& step = steps[steps.size() - 1 - index];
        const unsigned operation = step.pushed == 0xff ? 2u /* UWOP_ALLOC_SMALL */
                                                       : 0u /* UWOP_PUSH_NONVOL */;
        const unsigned argument = step.pushed == 0xff ? (frame_size - 8) / 8 : step.pushed;
        codes[index] = static_cast<std::uint16_t>(step.end | (operation << 8) | (argument << 12));
    }
    std::memcpy(header + 4, codes, sizeof codes);
    auto* table = reinterpret_cast<RUNTIME_FUNCTION*>(header + 4 + sizeof codes);
    table->BeginAddress = 0;
    table->EndAddress = static_cast<DWORD>(code_size);
    table->UnwindData = static_cast<DWORD>(info);
    return table;
}
#endif

class X86Code : public JitCode {
public:
    X86Code(void* start, std::size_t size) : start_(start), size_(size) {}
    ~X86Code() override {
#ifdef _WIN32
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
        return size_;
    }

#ifdef _WIN32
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
#ifdef _WIN32
    RUNTIME_FUNCTION* unwind_table_ = nullptr;
#endif
};

class X86Emitter : public JitEmitter {
public:
    X86Emitter() {
        code_.init(Environment::host());
        code_.setErrorHandler(&errors_);
        code_.attach(&a_);
    }

    std::size_t cached_cell_capacity() const override { return cache_capacity; }

    void begin(std::size_t labels, int entry_depth, const std::vector<int>& cached_cells,
               Label entry) override {
        labels_.resize(labels);
        cached_ = cached_cells;
        epilogue_ = a_.newLabel();
        prologue_.clear();
        for (const x86::Gp& reg : preserved) {
            a_.push(reg);
            mark_prologue_step(reg.id());
        }
        a_.sub(x86::rsp, frame_size);
        mark_prologue_step(0xff);
        a_.mov(context, argument0);
        a_.mov(stack_base, x86::qword_ptr(context, offsetof(JitContext, stack)));
        a_.mov(memory_base, x86::qword_ptr(context, offsetof(JitContext, memory)));
        for (std::size_t index = 0; index < cached_.size(); ++index)
            a_.mov(cache_registers[index], cell(cached_[index]));
        for (int slot = 0; slot < entry_depth && slot < register_slots; ++slot)
            a_.mov(slot_register(slot), home(slot));
        a_.jmp(label(entry));
    }

    void bind(Label id) override { a_.bind(label(id)); }

    Label exit_label(const JitExit& exit) override {
        const auto key = std::make_tuple(exit.counter, static_cast<int>(exit.end), exit.depth);
        const auto found = exits_.find(key);
        if (found != exits_.end())
            return found->second;
        const Label id = labels_.size();
        labels_.emplace_back();
        exits_.emplace(key, id);
        stubs_.push_back({id, exit});
        return id;
    }

    void set(int slot, int value) override {
        if (in_register(slot))
            a_.mov(slot_register(slot), value);
        else
            a_.mov(home(slot), value);
    }

    void move(int to, int from) override {
        if (in_register(to))
            mov(slot_register(to), operand_of(from));
        else
            a_.mov(home(to), value_in_register(from, x86::eax));
    }

    void swap(int a, int b) override {
        if (in_register(a) && in_register(b)) {
            a_.xchg(slot_register(a), slot_register(b));
            return;
        }
        mov(x86::eax, operand_of(a));
        mov(x86::edx, operand_of(b));
        store_slot(a, x86::edx);
        store_slot(b, x86::eax);
    }

    void add(int to, int from) override { arithmetic(to, from, true); }
    void sub(int to, int from) override { arithmetic(to, from, false); }
    void add_imm(int to, int value) override {
        a_.emit(x86::Inst::kIdAdd, operand_of(to), Imm(value));
    }
    void sub_imm(int to, int value) override {
        a_.emit(x86::Inst::kIdSub, operand_of(to), Imm(value));
    }

    void load_cell(int to, int address) override {
        const x86::Gp* cached = cache_of(address);
        if (in_register(to)) {
            if (cached != nullptr)
                a_.mov(slot_register(to), *cached);
            else
                a_.mov(slot_register(to), cell(address));
            return;
        }
        mov(x86::eax, cached != nullptr ? Operand(*cached) : Operand(cell(address)));
        a_.mov(home(to), x86::eax);
    }

    void store_cell(int address, int from) override {
        const x86::Gp* cached = cache_of(address);
        if (cached != nullptr)
            mov(*cached, operand_of(from));
        else
            a_.mov(cell(address), value_in_register(from, x86::eax));
    }

    void load_computed(int slot, Label fault) override {
        mov(x86::eax, operand_of(slot));
        a_.cmp(x86::eax, machine_memory_cells);
        a_.jae(label(fault));
        a_.mov(x86::eax, x86::dword_ptr(memory_base, x86::rax, 2));
        store_slot(slot, x86::eax);
    }

    void store_computed(int address_slot, int value_slot, Label fault) override {
        mov(x86::eax, operand_of(address_slot));
        a_.cmp(x86::eax, machine_memory_cells);
        a_.jae(label(fault));
        a_.mov(x86::dword_ptr(memory_base, x86::rax, 2), value_in_register(value_slot, x86::edx));
    }

    void jump(Label target) override { a_.jmp(label(target)); }

    void branch_if_not_positive(int slot, Label target) override {
        if (in_register(slot))
            a_.test(slot_register(slot), slot_register(slot));
        else
            a_.cmp(home(slot), 0);
        a_.jle(label(target));
    }

    // Subtract, then test the result: after the sub itself the flags answer a signed
    // comparison, which differs from the sign of the wrapped difference when it overflows.
    void branch_if_difference_not_positive(int to, int from, Label target) override {
        const x86::Gp difference = in_register(to) ? slot_register(to) : x86::Gp(x86::eax);
        if (!in_register(to))
            a_.mov(x86::eax, home(to));
        a_.emit(x86::Inst::kIdSub, difference, operand_of(from));
        a_.test(difference, difference);
        a_.jle(label(target));
    }

    void branch_if_difference_imm_not_positive(int to, int value, Label target) override {
        const x86::Gp difference = in_register(to) ? slot_register(to) : x86::Gp(x86::eax);
        if (!in_register(to))
            a_.mov(x86::eax, home(to));
        a_.sub(difference, value);
        a_.test(difference, difference);
        a_.jle(label(target));
    }

    void print(int slot, int depth) override {
        mov(x86::eax, operand_of(slot));
        spill(depth);
        write_back_cells();
        a_.mov(argument1, x86::eax);
        a_.mov(argument0, x86::qword_ptr(context, offsetof(JitContext, printer)));
        a_.call(x86::qword_ptr(context, offsetof(JitContext, print)));
        for (int live = 0; live < depth && live < register_slots; ++live)
            a_.mov(slot_register(live), home(live));
    }

    void exit(const JitExit& exit) override {
        spill(exit.depth);
        write_back_cells();
        a_.mov(x86::dword_ptr(context, offsetof(JitContext, counter)), exit.counter);
        a_.mov(x86::dword_ptr(context, offsetof(JitContext, end)), static_cast<int>(exit.end));
        a_.mov(x86::dword_ptr(context, offsetof(JitContext, depth)), exit.depth);
        a_.jmp(epilogue_);
    }

    std::unique_ptr<JitCode> finish() override {
        for (const Stub& stub : stubs_) {
            bind(stub.id);
            exit(stub.exit);
        }
        a_.bind(epilogue_);
        a_.add(x86::rsp, frame_size);
        for (std::size_t index = sizeof(preserved) / sizeof(preserved[0]); index-- > 0;)
            a_.pop(preserved[index]);
        a_.ret();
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
        auto code = std::make_unique<X86Code>(pages, size);
        if (code_.relocateToBase(reinterpret_cast<std::uint64_t>(pages)) != kErrorOk ||
            code_.copyFlattenedData(pages, size, CopySectionFlags::kPadTargetBuffer) != kErrorOk)
            return nullptr;
#ifdef _WIN32
        std::vector<UnwindStep> steps;
        for (const auto& [label, pushed] : prologue_)
            steps.push_back({static_cast<std::uint32_t>(code_.labelOffset(label)), pushed});
        RUNTIME_FUNCTION* table = write_unwind_data(pages, code_size, steps);
#endif
        if (VirtMem::protect(pages, size, VirtMem::MemoryFlags::kAccessRX) != kErrorOk)
            return nullptr;
#ifdef _WIN32
        if (!code->register_unwind_table(table))
            return nullptr;
#endif
        return code;
    }

private:
    struct Stub {
        Label id;
        JitExit exit;
    };

    CodeHolder code_;
    ErrorRecorder errors_;
    x86::Assembler a_;
    std::vector<asmjit::Label> labels_;
    std::vector<int> cached_;
    asmjit::Label epilogue_;
    std::map<std::tuple<int, int, int>, Label> exits_;
    std::vector<Stub> stubs_;
    // Where each instruction of the prologue ends, and the register it pushed (0xff: the
    // lowering of rsp), for the unwind data.
    std::vector<std::pair<asmjit::Label, std::uint8_t>> prologue_;

    void mark_prologue_step(std::uint32_t pushed) {
        prologue_.emplace_back(a_.newLabel(), static_cast<std::uint8_t>(pushed));
        a_.bind(prologue_.back().first);
    }

    // Labels are made on first use, so that a long program pays only for its jump targets.
    asmjit::Label& label(Label id) {
        asmjit::Label& found = labels_[id];
        if (!found.isValid())
            found = a_.newLabel();
        return found;
    }

    static bool in_register(int slot) {
        return slot < register_slots;
    }
    x86::Mem home(int slot) const {
        return x86::dword_ptr(stack_base, slot * 4);
    }
    static x86::Mem cell(int address) {
        return x86::dword_ptr(memory_base, address * 4);
    }

    Operand operand_of(int slot) const {
        return in_register(slot) ? Operand(slot_register(slot)) : Operand(home(slot));
    }
    void mov(const Operand& to, const Operand& from) {
        a_.emit(x86::Inst::kIdMov, to, from);
    }

    // The slot's value in a register: its own, or `scratch` loaded from its home.
    x86::Gp value_in_register(int slot, const x86::Gp& scratch) {
        if (in_register(slot))
            return slot_register(slot);
        a_.mov(scratch, home(slot));
        return scratch;
    }

    void store_slot(int slot, const x86::Gp& value) {
        if (in_register(slot))
            a_.mov(slot_register(slot), value);
        else
            a_.mov(home(slot), value);
    }

    void arithmetic(int to, int from, bool addition) {
        const Operand source = in_register(to) || in_register(from)
                                   ? operand_of(from)
                                   : Operand(value_in_register(from, x86::eax));
        if (addition)
            a_.emit(x86::Inst::kIdAdd, operand_of(to), source);
        else
            a_.emit(x86::Inst::kIdSub, operand_of(to), source);
    }

    const x86::Gp* cache_of(int address) const {
        for (std::size_t index = 0; index < cached_.size(); ++index) {
            if (cached_[index] == address)
                return &cache_registers[index];
        }
        return nullptr;
    }

    void spill(int depth) {
        for (int slot = 0; slot < depth && slot < register_slots; ++slot)
            a_.mov(home(slot), slot_register(slot));
    }

    void write_back_cells() {
        for (std::size_t index = 0; index < cached_.size(); ++index)
            a_.mov(cell(cached_[index]), cache_registers[index]);
    }
};

}  // namespace

std::unique_ptr<JitEmitter> make_host_emitter() {
    return std::make_unique<X86Emitter>();
}

}  // namespace vmlab
