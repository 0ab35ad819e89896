// The x86-64 back end, written with asmjit's assembler.
//
// Registers: the lowest seven stack slots live in ecx, esi, edi, r8d to r11d (slots above them
// in their homes in the stack buffer); cached cells in ebx, ebp, r14d, r13d and r12d, which a
// call preserves, and then in the slot registers the program's stack never reaches, from r11d
// down; counted code keeps its step count in r12 instead; r15 holds the memory; eax and edx are
// scratch. The context stays in the frame, read where a print or an exit needs it, so that its
// register keeps a cell. r13 holds the stack buffer when some slot lives in its home; when every
// slot has a register, homes are written and read only around prints and exits, through edx
// loaded there, and r13 keeps a cell too. Likewise, where every cell the code touches has a
// register and no address is computed, the memory is read only at the start, around prints and
// at exits, its base loaded from the context into a scratch register there, and r15 keeps a cell
// as well. Every value is written with a 32-bit operation, so the
// upper halves stay zero and a slot can serve as an index. The prologue saves every register
// either calling convention (System V or Windows) asks to be preserved, and the argument
// registers are asmjit's for the host's convention (see HostConvention); no vector register is
// used, so Windows' xmm6 to xmm15 need no saving. On Windows the code carries unwind data for
// its prologue, registered with the system, so that a debugger, a profiler or a structured
// exception can walk through its frame.
//
// The code is assembled into a buffer, copied into pages mapped read-write, and those pages are
// switched to read-execute before the first run: no page is writable and executable at once.
#include <asmjit/x86.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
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

// The cache registers a call preserves, the step count's last.
const x86::Gp preserved_cache[] = {x86::ebx, x86::ebp, x86::r14d};
const x86::Gp stack_cache = x86::r13d;  // where the stack buffer is read on demand
const x86::Gp last_cache = x86::r12d;   // unless counted
const x86::Gp step_count = x86::r12;

const x86::Gp stack_base = x86::r13;
const x86::Gp stack_on_demand = x86::rdx;
const x86::Gp memory_base = x86::r15;
const x86::Gp memory_cache = x86::r15d;  // where the memory is read on demand

// Saved in the prologue, restored in reverse in the epilogue: every register that either
// convention preserves, so that one prologue (and one set of unwind codes) serves both.
const x86::Gp preserved[] = {x86::rbx, x86::rbp, x86::rsi, x86::rdi,
                             x86::r12, x86::r13, x86::r14, x86::r15};

// Eight pushes leave the stack 16-aligned less 8; 56 more align it for calls and give the
// Windows convention its 32 bytes of shadow space; the context is kept in the 8 above those, and
// a step count that gave up its register to a cell in the 8 above that.
constexpr int frame_size = 56;
constexpr int context_offset = 32;
const x86::Mem saved_context = x86::qword_ptr(x86::rsp, context_offset);
const x86::Mem step_count_in_frame = x86::qword_ptr(x86::rsp, context_offset + 8);

// The host's calling convention, for the argument registers of the code itself and of the
// print routine it calls; the frame around them (saved registers, alignment, shadow space) is
// the prologue's, above.
struct HostConvention {
    FuncDetail code;   // void (JitContext*)
    FuncDetail print;  // int (void*, int)
    Error error = kErrorOk;

    explicit HostConvention(const Environment& environment) {
        error = code.init(FuncSignatureT<void, JitContext*>(CallConvId::kHost), environment);
        if (error == kErrorOk)
            error = print.init(FuncSignatureT<int, void*, int>(CallConvId::kHost), environment);
        // What the callee may write above the return address (its shadow space, on Windows,
        // which the stack size of its arguments includes) must fit in the frame.
        if (error == kErrorOk &&
            std::max(print.argStackSize(), print.spillZoneSize()) > frame_size - 8)
            error = kErrorInvalidState;
    }

    x86::Gp code_argument() const { return x86::gpq(code.arg(0).regId()); }
    x86::Gp print_argument0() const { return x86::gpq(print.arg(0).regId()); }
    x86::Gp print_argument1() const { return x86::gpd(print.arg(1).regId()); }
};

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
        a_.addEncodingOptions(EncodingOptions::kOptimizedAlign);  // long nops, not many short
    }

    std::size_t cached_cell_capacity(std::size_t deepest, bool counted,
                                     bool every_cell) const override {
        const std::size_t free_slots =
            deepest < register_slots ? register_slots - deepest : std::size_t{0};
        return std::size(preserved_cache) + (deepest <= register_slots ? 1 : 0) +
               (counted ? 0 : 1) + (every_cell ? 1 : 0) + free_slots;
    }

    // More cells than counted code has registers for: the count moves to the frame, where one
    // subtraction a pass is off the critical path of a loop long enough to use that many cells.
    bool count_in_frame(std::size_t deepest, std::size_t cells, bool every_cell) const {
        return cells > cached_cell_capacity(deepest, true, every_cell);
    }

    void begin(std::size_t labels, int entry_depth, std::size_t deepest,
               const std::vector<int>& cached_cells, Label entry, bool counted,
               bool every_cell) override {
        labels_.resize(labels);
        cached_ = cached_cells;
        counted_ = counted;
        count_in_frame_ = counted && count_in_frame(deepest, cached_cells.size(), every_cell);
        homes_on_demand_ = deepest <= register_slots;
        home_base_ = homes_on_demand_ ? stack_on_demand : stack_base;
        memory_on_demand_ = every_cell;
        cache_registers_.assign(std::begin(preserved_cache), std::end(preserved_cache));
        if (homes_on_demand_)
            cache_registers_.push_back(stack_cache);
        if (!counted || count_in_frame_)
            cache_registers_.push_back(last_cache);
        if (memory_on_demand_)
            cache_registers_.push_back(memory_cache);
        for (int slot = register_slots; slot-- > 0;)
            cache_registers_.push_back(slot_register(slot));
        cache_registers_.resize(cached_.size());
        epilogue_ = as().newLabel();
        if (convention_.error != kErrorOk)
            errors_.handleError(convention_.error, "calling convention", &a_);
        prologue_.clear();
        for (const x86::Gp& reg : preserved) {
            as().push(reg);
            mark_prologue_step(reg.id());
        }
        as().sub(x86::rsp, frame_size);
        mark_prologue_step(0xff);
        // The argument register may keep a cell: everything is read through it first.
        const x86::Gp argument = convention_.code_argument();
        as().mov(saved_context, argument);
        as().mov(home_base_, x86::qword_ptr(argument, offsetof(JitContext, stack)));
        if (!memory_on_demand_)
            as().mov(memory_base, x86::qword_ptr(argument, offsetof(JitContext, memory)));
        if (count_in_frame_) {
            as().mov(x86::rax, x86::qword_ptr(argument, offsetof(JitContext, steps)));
            as().mov(step_count_in_frame, x86::rax);
        } else if (counted) {
            as().mov(step_count, x86::qword_ptr(argument, offsetof(JitContext, steps)));
        }
        read_cells(x86::rax);
        for (int slot = 0; slot < entry_depth && slot < register_slots; ++slot)
            as().mov(slot_register(slot), home(slot));
        as().jmp(label(entry));
    }

    void bind(Label id) override { as().bind(label(id)); }

    // A loop no longer than 16 bytes then lies in one fetch block.
    void align_loop_head() override { as().align(AlignMode::kCode, 32); }

    Label new_label() override {
        labels_.emplace_back();
        return labels_.size() - 1;
    }

    Label exit_label(const JitExit& exit) override {
        const auto key = std::make_tuple(exit.counter, static_cast<int>(exit.end), exit.depth);
        const auto found = exits_.find(key);
        if (found != exits_.end())
            return found->second;
        const Label id = new_label();
        exits_.emplace(key, id);
        stubs_.push_back({id, exit, 0});
        return id;
    }

    void count_steps(int steps, int refund, const JitExit& settle) override {
        const Label stub = new_label();
        take_steps(steps);
        as().jl(label(stub));
        stubs_.push_back({stub, settle, refund});
    }

    void count_steps_then_jump(int steps, int refund, const JitExit& settle,
                               Label target) override {
        const Label stub = new_label();
        take_steps(steps);
        as().jge(label(target));
        as().jmp(label(stub));
        stubs_.push_back({stub, settle, refund});
    }

    void take_steps_then_jump(int steps, Label target) override {
        take_steps(steps);
        as().jge(label(target));
    }

    void refund_steps(int steps) override {
        if (count_in_frame_)
            as().add(step_count_in_frame, steps);
        else
            as().add(step_count, steps);
    }

    void take_steps(int steps) {
        if (count_in_frame_)
            as().sub(step_count_in_frame, steps);
        else
            as().sub(step_count, steps);
    }

    void set(int slot, int value) override {
        if (in_register(slot))
            hold(slot_register(slot), Imm(value));
        else
            as().mov(home(slot), value);
    }

    void move(int to, int from) override {
        if (in_register(to))
            mov(slot_register(to), operand_of(from));
        else
            as().mov(home(to), value_in_register(from, x86::eax));
    }

    void swap(int a, int b) override {
        if (in_register(a) && in_register(b)) {
            as().xchg(slot_register(a), slot_register(b));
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
        if (held_for(to)) {
            add_to_held(value);
            return;
        }
        as().emit(x86::Inst::kIdAdd, operand_of(to), Imm(value));
    }
    void sub_imm(int to, int value) override {
        if (held_for(to)) {
            add_to_held(negated(value));
            return;
        }
        as().emit(x86::Inst::kIdSub, operand_of(to), Imm(value));
    }

    void add_cell(int to, int address) override { cell_arithmetic(to, address, true); }
    void sub_cell(int to, int address) override { cell_arithmetic(to, address, false); }

    void load_cell(int to, int address) override {
        const x86::Gp* cached = cache_of(address);
        if (in_register(to)) {
            if (cached != nullptr)
                hold(slot_register(to), *cached);
            else
                as().mov(slot_register(to), cell(address));
            return;
        }
        mov(x86::eax, cached != nullptr ? Operand(*cached) : Operand(cell(address)));
        as().mov(home(to), x86::eax);
    }

    void set_cell(int address, int value) override {
        before_writing(address);
        mov(cell_operand(address), Imm(value));
    }

    // The store pops the slot: a value held for it goes straight to the cell.
    void store_cell(int address, int from) override {
        const x86::Gp* cached = cache_of(address);
        if (held_for(from) && held_->offset == 0) {
            const Operand value = held_->from;
            held_.reset();
            if (cached != nullptr || value.isImm())
                mov(cached != nullptr ? Operand(*cached) : Operand(cell(address)), value);
            else
                as().mov(cell(address), value.as<x86::Gp>());
            return;
        }
        if (cached != nullptr)
            mov(*cached, operand_of(from));
        else
            as().mov(cell(address), value_in_register(from, x86::eax));
    }

    void load_computed(int slot, Label fault) override {
        require_memory_base();
        write_back_cells(x86::rax);
        mov(x86::eax, operand_of(slot));
        as().cmp(x86::eax, machine_memory_cells);
        as().jae(label(fault));
        as().mov(x86::eax, x86::dword_ptr(memory_base, x86::rax, 2));
        store_slot(slot, x86::eax);
    }

    // The store may write a cached cell: the cells go to memory before it and are read again
    // after it.
    void store_computed(int address_slot, int value_slot, Label fault) override {
        require_memory_base();
        write_back_cells(x86::rax);
        mov(x86::eax, operand_of(address_slot));
        as().cmp(x86::eax, machine_memory_cells);
        as().jae(label(fault));
        as().mov(x86::dword_ptr(memory_base, x86::rax, 2), value_in_register(value_slot, x86::edx));
        read_cells(x86::rax);
    }

    void jump(Label target) override { as().jmp(label(target)); }

    void branch_if_not_positive(int slot, Branch way) override {
        if (in_register(slot))
            as().test(slot_register(slot), slot_register(slot));
        else
            as().cmp(home(slot), 0);
        jump_on(way);
    }

    void branch_if_difference_not_positive(int to, int from, Branch way) override {
        branch_on_difference(to, operand_of(from), way);
    }

    void branch_if_difference_cell_not_positive(int to, int address, Branch way) override {
        branch_on_difference(to, cell_operand(address), way);
    }

    void branch_if_difference_imm_not_positive(int to, int value, Branch way) override {
        branch_on_difference(to, Imm(value), way);
    }

    void update_cell(int to, int a, bool b_is_cell, int b, bool addition) override {
        before_writing(to);
        const Operand target = cell_operand(to);
        const Operand first = cell_operand(a);
        const Operand second = b_is_cell ? cell_operand(b) : Operand(Imm(b));
        const x86::Inst::Id operation = addition ? x86::Inst::kIdAdd : x86::Inst::kIdSub;
        if (!b_is_cell && b == 0) {  // a copy
            if (to == a)
                return;
            if (target.isMem() && first.isMem())
                mov(target, load_into(x86::eax, first));
            else
                mov(target, first);
            return;
        }
        if (to == a) {
            if (target.isMem() && second.isMem()) {
                mov(x86::eax, second);
                as().emit(operation, target, x86::eax);
            } else {
                as().emit(operation, target, second);
            }
        } else if (target.isReg() && first.isReg() && !b_is_cell) {
            copy_with_offset_from(target.as<x86::Gp>(), first.as<x86::Gp>(),
                                  addition ? b : negated(b));
        } else if (target.isReg() && !(b_is_cell && b == to)) {
            mov(target, first);
            as().emit(operation, target, second);
        } else {
            mov(x86::eax, first);
            as().emit(operation, x86::eax, second);
            mov(target, x86::eax);
        }
    }

    // The sum lives in edx, which update_cell never uses. Its terms are added as late as they
    // can be, just before an assignment writes the cell one reads, else at add_sum: the
    // assignments' chains then run first and the sum's one chain after them, rather than each
    // assignment's result waiting behind the sum's additions before it.
    void accumulate(bool first, bool b_is_cell, int b, bool addition) override {
        if (first) {
            add_terms();
            sum_started_ = false;
        }
        terms_.push_back({b_is_cell, b, addition});
    }

    void add_sum(int address) override {
        add_terms();
        as().emit(x86::Inst::kIdAdd, cell_operand(address), x86::edx);
    }

    // Against 0 the wrapped difference is the cell itself; otherwise it is worked out, since
    // a compare's flags answer a signed comparison, which differs when the difference wraps.
    void branch_if_cell_difference_not_positive(int a, int value, Branch way) override {
        const Operand cell_value = cell_operand(a);
        if (value == 0 && cell_value.isReg()) {
            as().test(cell_value.as<x86::Gp>(), cell_value.as<x86::Gp>());
        } else if (value == 0) {
            as().cmp(cell_value.as<x86::Mem>(), 0);
        } else if (!way.exact && cell_value.isReg() && value != std::numeric_limits<int>::min()) {
            // The low half of the address arithmetic is the wrapped difference.
            as().lea(x86::eax, x86::ptr(cell_value.as<x86::Gp>().r64(), -value));
            as().test(x86::eax, x86::eax);
        } else {
            branch_on_scratch_difference(cell_value, Imm(value), way);
            return;
        }
        jump_on(way);
    }

    void branch_if_cells_difference_not_positive(int a, int b, Branch way) override {
        branch_on_scratch_difference(cell_operand(a), cell_operand(b), way);
    }

    // value - a is the negation of a - value, which is positive exactly when a - value,
    // unsigned, is above 2^31 (negative, but not the least integer, whose negation is itself):
    // one address computation and one unsigned compare, with a left as it is.
    void branch_if_constant_minus_cell_not_positive(int value, int a, Branch way) override {
        const Operand cell_value = cell_operand(a);
        if (way.exact || !cell_value.isReg()) {
            branch_on_scratch_difference(Imm(value), cell_value, way);
            return;
        }
        x86::Gp difference = cell_value.as<x86::Gp>();
        if (value != 0) {
            as().lea(x86::eax, x86::ptr(difference.r64(), negated(value)));
            difference = x86::eax;
        }
        as().cmp(difference, std::numeric_limits<std::int32_t>::min());
        if (way.when_positive)
            as().ja(label(way.target));
        else
            as().jbe(label(way.target));
    }

    // The flags of the test first; then only moves, which leave them, until the conditional
    // move (or set) that picks the value.
    void select(int to, const Difference& test, Choice if_positive, Choice otherwise) override {
        const x86::CondCode positive = difference_flags(test);
        const bool in_place = in_register(to);
        const x86::Gp target = in_place ? slot_register(to) : x86::Gp(x86::edx);
        if (if_positive.is_slot == otherwise.is_slot && if_positive.value == otherwise.value) {
            if (!holds(in_place, to, if_positive))
                mov(target, choice_operand(if_positive));
        } else if (!if_positive.is_slot && !otherwise.is_slot &&
                   if_positive.value + otherwise.value == 1 &&
                   (if_positive.value == 0 || if_positive.value == 1)) {
            as().set(if_positive.value == 1 ? positive : x86::negateCond(positive), x86::al);
            as().movzx(target, x86::al);
        } else {
            ChoiceOn ways[] = {{otherwise, x86::negateCond(positive)}, {if_positive, positive}};
            choose_by_flags(target, in_place, to, ways);
        }
        if (!in_place)
            as().mov(home(to), target);
    }

    // One compare, and a conditional move for each choice but the one the target starts with.
    void select_by_order(int to, const Difference& test, Choice greater, Choice less,
                         Choice equal) override {
        const x86::CondCode greater_code = difference_flags(test);
        const x86::CondCode less_code =
            greater_code == x86::CondCode::kG ? x86::CondCode::kL : x86::CondCode::kG;
        const bool in_place = in_register(to);
        const x86::Gp target = in_place ? slot_register(to) : x86::Gp(x86::edx);
        ChoiceOn ways[] = {{equal, x86::CondCode::kE}, {greater, greater_code}, {less, less_code}};
        choose_by_flags(target, in_place, to, ways);
        if (!in_place)
            as().mov(home(to), target);
    }

    // A choice and the flags' condition under which it is the value.
    struct ChoiceOn {
        Choice choice;
        x86::CondCode code;
    };

    bool holds(bool in_place, int to, const Choice& choice) const {
        return in_place && choice.is_slot && choice.value == to;
    }

    Operand choice_operand(const Choice& choice) {
        return choice.is_slot ? operand_of(choice.value) : Operand(Imm(choice.value));
    }

    // The target starts with the first way's choice, or with one that the slot `to` already
    // holds, so that no move overwrites a choice before it is read; each other way is moved in
    // under its condition. Moves and loads leave the flags.
    template <std::size_t count>
    void choose_by_flags(const x86::Gp& target, bool in_place, int to, ChoiceOn (&ways)[count]) {
        for (ChoiceOn& way : ways) {
            if (holds(in_place, to, way.choice)) {
                std::swap(way, ways[0]);
                break;
            }
        }
        if (!holds(in_place, to, ways[0].choice))
            mov(target, choice_operand(ways[0].choice));
        for (std::size_t way = 1; way < count; ++way) {
            Operand source = choice_operand(ways[way].choice);
            if (source.isImm())
                source = load_into(x86::eax, source);
            as().emit(x86::Inst::cmovccFromCond(ways[way].code), target, source);
        }
    }

    void take_truth_steps(int slot) override {
        as().emit(x86::Inst::kIdMovsxd, x86::rax, operand_of(slot));
        as().sar(x86::rax, 1);
        if (count_in_frame_)
            as().add(step_count_in_frame, x86::rax);
        else
            as().add(step_count, x86::rax);
        as().emit(x86::Inst::kIdAnd, operand_of(slot), Imm(1));
    }

    // The value goes to its home too, where a failed write leaves it.
    void print(int slot, int depth, Label failed) override {
        mov(x86::eax, operand_of(slot));
        read_stack_base();
        spill(depth);
        if (in_register(slot))
            as().mov(home(slot), x86::eax);
        write_back_cells(x86::rdx);
        as().mov(convention_.print_argument1(), x86::eax);
        as().mov(x86::rax, saved_context);
        as().mov(convention_.print_argument0(),
                 x86::qword_ptr(x86::rax, offsetof(JitContext, printer)));
        as().call(x86::qword_ptr(x86::rax, offsetof(JitContext, print)));
        read_stack_base();  // the call may change edx
        for (int live = 0; live < depth && live < register_slots; ++live)
            as().mov(slot_register(live), home(live));
        read_cells(x86::rdx);  // those in registers a call may change
        const asmjit::Label written = as().newLabel();
        as().test(x86::eax, x86::eax);
        as().jz(written);
        if (in_register(slot)) {
            if (memory_on_demand_)
                read_stack_base();  // edx held the memory's base
            as().mov(slot_register(slot), home(slot));
        }
        as().jmp(label(failed));
        as().bind(written);
    }

    void exit(const JitExit& exit) override {
        read_stack_base();
        spill(exit.depth);
        write_back_cells(x86::rdx);
        const x86::Gp context = x86::rax;
        as().mov(context, saved_context);
        if (count_in_frame_) {
            as().mov(x86::rdx, step_count_in_frame);
            as().mov(x86::qword_ptr(context, offsetof(JitContext, steps)), x86::rdx);
        } else if (counted_) {
            as().mov(x86::qword_ptr(context, offsetof(JitContext, steps)), step_count);
        }
        as().mov(x86::dword_ptr(context, offsetof(JitContext, counter)), exit.counter);
        as().mov(x86::dword_ptr(context, offsetof(JitContext, end)), static_cast<int>(exit.end));
        as().mov(x86::dword_ptr(context, offsetof(JitContext, depth)), exit.depth);
        as().jmp(epilogue_);
    }

    std::unique_ptr<JitCode> finish() override {
        for (const Stub& stub : stubs_) {
            bind(stub.id);
            if (stub.refund != 0)
                refund_steps(stub.refund);
            exit(stub.exit);
        }
        as().bind(epilogue_);
        as().add(x86::rsp, frame_size);
        for (std::size_t index = sizeof(preserved) / sizeof(preserved[0]); index-- > 0;)
            as().pop(preserved[index]);
        as().ret();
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
    // A slot register's copy of another register or of a constant, not yet written: an
    // addition of a constant that follows becomes one address computation (or a constant), a
    // store of the slot a move straight to the cell.
    struct HeldCopy {
        x86::Gp to;
        Operand from;    // a register or an immediate
        int offset = 0;  // added to a register, wrapping
    };

    struct Stub {
        Label id;
        JitExit exit;
        int refund;  // steps given back to the count before leaving
    };

    // A term of the running sum not yet added: memory[b] when `cell`, else b itself.
    struct Term {
        bool cell;
        int b;
        bool addition;
    };

    CodeHolder code_;
    HostConvention convention_{Environment::host()};
    ErrorRecorder errors_;
    x86::Assembler a_;
    std::vector<asmjit::Label> labels_;
    std::vector<int> cached_;
    std::vector<x86::Gp> cache_registers_;  // of each cached cell
    bool counted_ = false;
    bool count_in_frame_ = false;
    bool homes_on_demand_ = false;
    bool memory_on_demand_ = false;
    x86::Gp home_base_ = stack_base;
    asmjit::Label epilogue_;
    std::map<std::tuple<int, int, int>, Label> exits_;
    std::vector<Stub> stubs_;
    std::optional<HeldCopy> held_;  // written before anything else is
    std::vector<Term> terms_;       // of the running sum, in the order they came
    bool sum_started_ = false;      // edx holds the terms added so far
    // Where each instruction of the prologue ends, and the register it pushed (0xff: the
    // lowering of rsp), for the unwind data.
    std::vector<std::pair<asmjit::Label, std::uint8_t>> prologue_;

    // The assembler, once the held copy is written: everything emitted goes through here.
    x86::Assembler& as() {
        if (held_) {
            const HeldCopy copy = *held_;
            held_.reset();
            if (copy.offset != 0)
                a_.lea(copy.to, x86::ptr(copy.from.as<x86::Gp>().r64(), copy.offset));
            else
                a_.emit(x86::Inst::kIdMov, copy.to, copy.from);
        }
        return a_;
    }

    void hold(const x86::Gp& to, const Operand& from) {
        as();
        held_ = HeldCopy{to, from};
    }

    bool held_for(int slot) const {
        return held_ && in_register(slot) && held_->to == slot_register(slot);
    }

    // The held copy plus `value`, wrapping, still held.
    void add_to_held(int value) {
        const auto wrapped_sum = [](int a, int b) {
            return static_cast<int>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
        };
        if (held_->from.isImm())
            held_->from = Imm(wrapped_sum(held_->from.as<Imm>().valueAs<int>(), value));
        else
            held_->offset = wrapped_sum(held_->offset, value);
    }

    void copy_with_offset_from(const x86::Gp& to, const x86::Gp& from, int value) {
        as().lea(to, x86::ptr(from.r64(), value));
    }

    static int negated(int value) {
        return static_cast<int>(0u - static_cast<std::uint32_t>(value));
    }

    void add_terms() {
        for (const Term& term : terms_) {
            const Operand value = term.cell ? cell_operand(term.b) : Operand(Imm(term.b));
            if (!sum_started_) {
                mov(x86::edx, value);
                if (!term.addition)
                    as().neg(x86::edx);
                sum_started_ = true;
            } else {
                as().emit(term.addition ? x86::Inst::kIdAdd : x86::Inst::kIdSub, x86::edx, value);
            }
        }
        terms_.clear();
    }

    // The terms waiting for a cell's value take it before the cell changes.
    void before_writing(int address) {
        const auto reads = [&](const Term& term) { return term.cell && term.b == address; };
        if (std::any_of(terms_.begin(), terms_.end(), reads))
            add_terms();
    }

    void mark_prologue_step(std::uint32_t pushed) {
        prologue_.emplace_back(as().newLabel(), static_cast<std::uint8_t>(pushed));
        as().bind(prologue_.back().first);
    }

    // Labels are made on first use, so that a long program pays only for its jump targets.
    asmjit::Label& label(Label id) {
        asmjit::Label& found = labels_[id];
        if (!found.isValid())
            found = as().newLabel();
        return found;
    }

    static bool in_register(int slot) {
        return slot < register_slots;
    }
    x86::Mem home(int slot) {
        // Homes on demand are for the slots with registers alone; code that used another would
        // read a wrong address, so it is dropped instead.
        if (homes_on_demand_ && !in_register(slot))
            errors_.handleError(kErrorInvalidState, "a slot past its registers", &a_);
        return x86::dword_ptr(home_base_, slot * 4);
    }

    // Where homes are read on demand, their base for the homes used next.
    void read_stack_base() {
        if (!homes_on_demand_)
            return;
        as().mov(stack_on_demand, saved_context);
        as().mov(stack_on_demand, x86::qword_ptr(stack_on_demand, offsetof(JitContext, stack)));
    }
    // A cell through the memory's base; cells read on demand go through base_of_cells().
    x86::Mem cell(int address) {
        require_memory_base();
        return x86::dword_ptr(memory_base, address * 4);
    }

    // Where r15 keeps a cell, every cell the code names has a register and no address is
    // computed: code that needed the memory's base would read a wrong address, so it is dropped.
    void require_memory_base() {
        if (memory_on_demand_)
            errors_.handleError(kErrorInvalidState, "a computed address", &a_);
    }

    // The memory's base for the cells written back or read next: r15, or, where r15 keeps a
    // cell, `scratch` loaded from the context.
    x86::Gp base_of_cells(const x86::Gp& scratch) {
        if (!memory_on_demand_)
            return memory_base;
        as().mov(scratch, saved_context);
        as().mov(scratch, x86::qword_ptr(scratch, offsetof(JitContext, memory)));
        return scratch;
    }

    Operand operand_of(int slot) {
        return in_register(slot) ? Operand(slot_register(slot)) : Operand(home(slot));
    }
    void mov(const Operand& to, const Operand& from) {
        as().emit(x86::Inst::kIdMov, to, from);
    }

    // The slot's value in a register: its own, or `scratch` loaded from its home.
    x86::Gp value_in_register(int slot, const x86::Gp& scratch) {
        if (in_register(slot))
            return slot_register(slot);
        as().mov(scratch, home(slot));
        return scratch;
    }

    void store_slot(int slot, const x86::Gp& value) {
        if (in_register(slot))
            as().mov(slot_register(slot), value);
        else
            as().mov(home(slot), value);
    }

    void arithmetic(int to, int from, bool addition) {
        const Operand source = in_register(to) || in_register(from)
                                   ? operand_of(from)
                                   : Operand(value_in_register(from, x86::eax));
        if (addition)
            as().emit(x86::Inst::kIdAdd, operand_of(to), source);
        else
            as().emit(x86::Inst::kIdSub, operand_of(to), source);
    }

    // Subtract, then test the result: after the sub itself the flags answer a signed
    // comparison, which differs from the sign of the wrapped difference when it overflows.
    // The branch on a held copy, whose slot is dead after it: from its source, where that saves
    // an instruction (false where it does not).
    bool branch_on_held(int to, const Operand& subtrahend, Branch way) {
        const x86::Gp source = held_->from.as<x86::Gp>();
        const int offset = held_->offset;
        const x86::Gp slot = slot_register(to);
        if (way.exact && offset == 0) {
            held_.reset();
            compare_and_jump(source, subtrahend, way);
            return true;
        }
        if (way.exact)
            return false;
        if (subtrahend.isImm()) {
            held_.reset();
            const int value = subtrahend.as<Imm>().valueAs<int>();
            copy_with_offset_from(slot, source,
                                  static_cast<int>(static_cast<std::uint32_t>(offset) -
                                                   static_cast<std::uint32_t>(value)));
            as().test(slot, slot);
            jump_on(way);
            return true;
        }
        if (offset != 1)
            return false;
        // source + 1 - subtrahend > 0 exactly when source - subtrahend, unsigned, is at most
        // 2^31 - 2: the copy, the subtraction and an unsigned compare.
        held_->offset = 0;
        as().emit(x86::Inst::kIdSub, slot, subtrahend);
        as().cmp(slot, std::numeric_limits<std::int32_t>::max() - 1);
        if (way.when_positive)
            as().jbe(label(way.target));
        else
            as().ja(label(way.target));
        return true;
    }

    void branch_on_difference(int to, const Operand& subtrahend, Branch way) {
        if (held_for(to) && held_->from.isReg() && branch_on_held(to, subtrahend, way))
            return;
        if (way.exact) {
            compare_and_jump(operand_of(to), subtrahend, way);
            return;
        }
        const x86::Gp difference = in_register(to) ? slot_register(to) : x86::Gp(x86::eax);
        if (!in_register(to))
            as().mov(x86::eax, home(to));
        branch_on(difference, subtrahend, way);
    }

    // The same in eax, for a minuend that must not change.
    void branch_on_scratch_difference(const Operand& minuend, const Operand& subtrahend,
                                      Branch way) {
        if (way.exact) {
            compare_and_jump(minuend, subtrahend, way);
            return;
        }
        mov(x86::eax, minuend);
        branch_on(x86::eax, subtrahend, way);
    }

    // After a test (or a compare with 0) the overflow flag is clear: `greater` is positive.
    void jump_on(const Branch& way) {
        if (way.when_positive)
            as().jg(label(way.target));
        else
            as().jle(label(way.target));
    }

    // minuend - subtrahend > 0 (or not) as a signed compare, for a difference that never wraps.
    void compare_and_jump(Operand minuend, Operand subtrahend, Branch way) {
        bool reversed = false;
        if (minuend.isImm()) {
            std::swap(minuend, subtrahend);
            reversed = true;
        }
        if (minuend.isMem() && subtrahend.isMem())
            minuend = load_into(x86::eax, minuend);
        as().emit(x86::Inst::kIdCmp, minuend, subtrahend);
        const asmjit::Label& target = label(way.target);
        if (!reversed)
            way.when_positive ? as().jg(target) : as().jle(target);
        else  // subtrahend - minuend > 0 is minuend < subtrahend
            way.when_positive ? as().jl(target) : as().jge(target);
    }

    // Sets the flags for the test's difference; gives the condition that says it is positive.
    x86::CondCode difference_flags(const Difference& test) {
        Operand minuend = cell_operand(test.a);
        Operand subtrahend = test.b_is_cell ? cell_operand(test.b) : Operand(Imm(test.b));
        if (test.constant_first)
            std::swap(minuend, subtrahend);
        if (test.exact) {
            // As compare_and_jump: a constant goes second, which turns the comparison round.
            const bool reversed = minuend.isImm();
            if (reversed)
                std::swap(minuend, subtrahend);
            if (minuend.isMem() && subtrahend.isMem())
                minuend = load_into(x86::eax, minuend);
            as().emit(x86::Inst::kIdCmp, minuend, subtrahend);
            if (test.unequal)
                return x86::CondCode::kNE;
            return reversed ? x86::CondCode::kL : x86::CondCode::kG;
        }
        mov(x86::eax, minuend);
        as().emit(x86::Inst::kIdSub, x86::eax, subtrahend);
        as().test(x86::eax, x86::eax);
        return x86::CondCode::kG;
    }

    void branch_on(const x86::Gp& difference, const Operand& subtrahend, Branch way) {
        as().emit(x86::Inst::kIdSub, difference, subtrahend);
        as().test(difference, difference);
        jump_on(way);
    }

    void cell_arithmetic(int to, int address, bool addition) {
        const Operand cell_value = cell_operand(address);
        // A copy of a register plus a cell in a register is one lea, which leaves both alone.
        if (addition && cell_value.isReg() && held_for(to) && held_->from.isReg() &&
            held_->offset == 0) {
            if (const auto sum = quick_sum(held_->from.as<x86::Gp>(), cell_value.as<x86::Gp>())) {
                const x86::Gp target = held_->to;
                held_.reset();
                as().lea(target, *sum);
                return;
            }
        }
        const Operand source = in_register(to) || cell_value.isReg()
                                   ? cell_value
                                   : Operand(load_into(x86::eax, cell_value));
        as().emit(addition ? x86::Inst::kIdAdd : x86::Inst::kIdSub, operand_of(to), source);
    }

    // a + b as an address that lea adds in one cycle: two registers and no displacement (rbp
    // and r13 as a base always take one), or one register scaled; none where neither fits.
    static std::optional<x86::Mem> quick_sum(const x86::Gp& a, const x86::Gp& b) {
        const auto needs_displacement = [](const x86::Gp& r) {
            return r.id() == x86::Gp::kIdBp || r.id() == x86::Gp::kIdR13;
        };
        if (a.id() == b.id())
            return needs_displacement(a) ? x86::ptr_abs(0, a.r64(), 1) : x86::ptr(a.r64(), a.r64());
        if (!needs_displacement(a))
            return x86::ptr(a.r64(), b.r64());
        if (!needs_displacement(b))
            return x86::ptr(b.r64(), a.r64());
        return std::nullopt;
    }

    x86::Gp load_into(const x86::Gp& scratch, const Operand& from) {
        mov(scratch, from);
        return scratch;
    }

    const x86::Gp* cache_of(int address) const {
        for (std::size_t index = 0; index < cached_.size(); ++index) {
            if (cached_[index] == address)
                return &cache_registers_[index];
        }
        return nullptr;
    }

    Operand cell_operand(int address) {
        const x86::Gp* cached = cache_of(address);
        return cached != nullptr ? Operand(*cached) : Operand(cell(address));
    }

    void spill(int depth) {
        for (int slot = 0; slot < depth && slot < register_slots; ++slot)
            as().mov(home(slot), slot_register(slot));
    }

    // Through `scratch` where the memory is read on demand.
    void write_back_cells(const x86::Gp& scratch) {
        if (cached_.empty())
            return;
        const x86::Gp base = base_of_cells(scratch);
        for (std::size_t index = 0; index < cached_.size(); ++index)
            as().mov(x86::dword_ptr(base, cached_[index] * 4), cache_registers_[index]);
    }

    void read_cells(const x86::Gp& scratch) {
        if (cached_.empty())
            return;
        const x86::Gp base = base_of_cells(scratch);
        for (std::size_t index = 0; index < cached_.size(); ++index)
            as().mov(cache_registers_[index], x86::dword_ptr(base, cached_[index] * 4));
    }
};

}  // namespace

std::unique_ptr<JitEmitter> make_host_emitter() {
#if defined(__x86_64__) || defined(_M_X64)
    return std::make_unique<X86Emitter>();
#else
    // Another processor's native code comes from its target (target/target.h) alone.
    return nullptr;
#endif
}

}  // namespace vmlab
