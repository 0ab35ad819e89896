// A machine whose program and data share one memory of 100,000,000 ints: no registers, no
// stack. An instruction is an operation code followed by its operand cells, and every data
// operand is the address of a cell. The only fault is an address outside the memory (the
// counter, an operand cell after it, or an address held in one): the run stops before the
// access and the fault is recorded, never printed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vm/common/memory_block.h"
#include "vm/common/run.h"
#include "vm/common/state_record.h"

namespace vmlab {

class memorymachine {
public:
    // M[a] is the cell at address a, c the counter; every other code is a one-cell no-op.
    enum opcode {
        ADD = 1,               // c a b d: M[d] := M[a] + M[b]; c += 4
        SUBTRACT = 2,          // c a b d: M[d] := M[a] - M[b]; c += 4
        JUMP_IF_POSITIVE = 3,  // c a t: c := t when M[a] > 0 (t itself, not M[t]), else c += 3
        HALT = 4,              // c: stops the machine; c stays on the halt
    };

    // Only MEMORY_OUT_OF_BOUNDS: the machine has no stack.
    using exception = faults::exception;
    using enum faults::exception;

    // The counter is the address of the operation code that was stopped.
    using fault_record = vmlab::fault_record<exception>;

    // Obtains the zero-filled memory of memory_cells cells (1 to memory_size) lazily; throws
    // std::bad_alloc when it cannot be had.
    explicit memorymachine(int memory_cells = machine_memory_cells);
    ~memorymachine();
    memorymachine(const memorymachine&) = delete;
    memorymachine& operator=(const memorymachine&) = delete;

    void interpret();
    void print_memory(int count);
    void set_memory(int location, int value);

    // Starts the machine afresh as a reset does, without giving its memory back: not halted,
    // counter 0, no fault; the memory, which holds the program, keeps its contents. A caller
    // that reuses one machine for many images clears the cells they and their runs wrote.
    void reset();
    // Every memory cell back to 0 (the program with it), cheaply whatever was written.
    void clear_memory();

    // True while the machine may run another instruction: not halted, no fault.
    bool running() const { return !halted && !fault_state; }

    // One executed instruction as it was decoded before it ran, so that code which rewrites
    // itself is seen as it was: the operation code, its text ("add 5 6 3") and the cell it
    // wrote, if any.
    struct step_record {
        int opcode;
        std::string instruction;
        std::optional<int> written;  // the address of the cell an add or sub wrote
    };

    // Called after each instruction with the address of its operation code; not called when
    // the counter itself lies outside the memory.
    using step_observer = std::function<void(int counter, const step_record& done)>;

    // Runs at most max_steps instructions, calling observe (when set) after each; returns true
    // when the limit stopped a run that could have gone on. interpret() is this without limit.
    bool interpret(std::uint64_t max_steps, const step_observer& observe = {});

    // The step-counted run under the caller's limits (none by default; the machine has no
    // stack for a stack limit), telling how it ended.
    run_end run(const run_limits& limits, const step_observer& observe = {});

    // The machine as every view shows it: counter, memory, how the last run ended (a limit that
    // stopped run() until the next run or reset) and the fault.
    state_record snapshot() const;

    static constexpr unsigned int memory_capacity() { return memory_size; }
    // The cells of this machine's memory: memory_size unless it was made with fewer.
    int memory_cells() const { return memory_block_.size(); }

    // The instruction at address as "add 10 11 12", "jpos 10 0", "halt" or "nop 7"; operand
    // cells outside the memory read as 0.
    std::string instruction_at(int address) const;

private:
    bool halted = false;
    static const unsigned int memory_size = machine_memory_cells;
    int instruction_counter = 0;
    memory_block memory_block_;

public:
    int* memory = nullptr;

private:
    std::optional<fault_record> fault_state;
    limit_stop limit_;

    // True when the count cells from address on all exist; address is already in the memory.
    bool cells_in_memory(int address, unsigned count) const {
        return static_cast<unsigned>(address) + count <=
               static_cast<unsigned>(memory_block_.size());
    }
    // Runs the instruction at c and returns the counter after it; a halt or a fault leaves c.
    int step(int c);
    int stop_with(exception kind, int c);
    // The cell at address, or 0 outside the memory.
    int memory_at(int address) const;

    // The machine as the step-counted run sees it, without and with an observer.
    struct plain_port;
    struct observed_port;
};

struct MemorymachineOpInfo {
    int code;
    std::string_view mnemonic;
    int cells;  // the operation code and its operands
    // What it does, in words: the same as docs/machines.md says and the playground shows.
    std::string_view does;
};

// One row per operation code, in code order; every other code is the no-op row.
inline constexpr std::array<MemorymachineOpInfo, 4> memorymachine_ops{{
    {memorymachine::ADD, "add", 4, "M[d] := M[a] + M[b]; c advances by 4"},
    {memorymachine::SUBTRACT, "sub", 4, "M[d] := M[a] − M[b]; c advances by 4"},
    {memorymachine::JUMP_IF_POSITIVE, "jpos", 3,
     "c := t when M[a] > 0 (t itself, not M[t]), else c advances by 3"},
    {memorymachine::HALT, "halt", 1, "stops; c stays on the halt"},
}};
inline constexpr MemorymachineOpInfo memorymachine_nop{0, "nop", 1,
                                                       "does nothing; c advances by 1"};

constexpr bool memorymachine_table_is_ordered() {
    for (std::size_t i = 0; i < memorymachine_ops.size(); ++i) {
        if (memorymachine_ops[i].code != static_cast<int>(i) + 1)
            return false;
    }
    return memorymachine_ops.back().code == memorymachine::HALT;
}
static_assert(memorymachine_table_is_ordered(), "one row per operation code, in code order");

constexpr const MemorymachineOpInfo& memorymachine_op_info(int code) {
    if (code < memorymachine::ADD || code > memorymachine::HALT)
        return memorymachine_nop;
    return memorymachine_ops[static_cast<std::size_t>(code - 1)];
}

}  // namespace vmlab
