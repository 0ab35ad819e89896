// The state both register machines keep and the effects of their operations on it, written
// once. registermachine and inlined_registermachine are this state with their own run loops;
// inlined_registermachine::interpret repeats only the register cases, inline in its loop.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/wrapping.h"
#include "vm/common/memory_block.h"
#include "vm/common/run.h"
#include "vm/common/stack_ops.h"
#include "vm/common/state_record.h"
#include "vm/registermachine/registermachine_instructionset.h"

namespace vmlab::registermachine_isa {

class machine_state {
public:
    bool not_halted = true;
    bool exception_set = false;
    exception exception_type = MEMORY_OUT_OF_BOUNDS;  // meaningful only while exception_set
    int reg_a = 0;
    int reg_b = 0;
    int reg_c = 0;
    int reg_d = 0;
    int reg_e = 0;
    static constexpr unsigned int memory_size = registermachine_isa::memory_size;
    int* memory = nullptr;
    int instruction_counter = 0;
    std::vector<instruction> instructions;
    std::vector<int> vm_stack;

    // Obtains the zero-filled memory of memory_cells cells (1 to memory_size) lazily; throws
    // std::bad_alloc when it cannot be had.
    explicit machine_state(int memory_cells = machine_memory_cells);

    // The cells of this machine's memory: memory_size unless it was made with fewer.
    int memory_cells() const { return memory_block_.size(); }

    // Back to the state after construction, memory kept: flags, registers, counter, program and
    // stack. clear_memory() sets every cell back to 0.
    void reset();
    void clear_memory();

    // The run end of a machine that cannot go on, or none while it can.
    std::optional<run_end> end() const;

    // One line of assembly as its record (registermachine_isa::parse), and back.
    instruction parse(std::string instruction_text) const {
        return registermachine_isa::parse(std::move(instruction_text));
    }
    std::string instruction_to_string(instruction instr) const {
        return registermachine_isa::instruction_to_string(instr);
    }

    // Registers 0 to 4; any other number reads 0 and is not written.
    int read_register(int reg) const;
    void write_register(int reg, int val);
    // Runs one instruction; a jump leaves the counter one before its target.
    void execute(instruction instr);
    void fault(exception kind);

    // What both machines show alike: the registers by name, the stack and the memory.
    state_record shared_snapshot() const;

    void print_stack() const;
    void print_memory(int count) const;
    void set_memory(int location, int value);
    void print_instructions() const;

protected:
    ~machine_state() = default;
    machine_state(const machine_state&) = delete;
    machine_state& operator=(const machine_state&) = delete;

private:
    memory_block memory_block_;
};

// Inline: the run loops call these once per instruction.

static_assert(static_cast<int>(JUMPLEQ) + 1 == stack_op_count,
              "the shared stack operations come first, in their order");

inline std::optional<run_end> machine_state::end() const {
    // Read unsigned: a negative counter, left by a jump to a negative target, counts as past
    // the end of the program.
    const std::size_t index = static_cast<unsigned>(instruction_counter);
    return end_from(!not_halted, exception_set, index < instructions.size());
}

inline int machine_state::read_register(int reg) const {
    switch (reg) {
        case 0: return reg_a;
        case 1: return reg_b;
        case 2: return reg_c;
        case 3: return reg_d;
        case 4: return reg_e;
        default: return 0;
    }
}

inline void machine_state::write_register(int reg, int val) {
    switch (reg) {
        case 0: reg_a = val; break;
        case 1: reg_b = val; break;
        case 2: reg_c = val; break;
        case 3: reg_d = val; break;
        case 4: reg_e = val; break;
        default: break;
    }
}

inline void machine_state::fault(exception kind) {
    exception_set = true;
    exception_type = kind;
}

inline void machine_state::execute(instruction instr) {
    const int a = instr.argument1;
    const int b = static_cast<int>(instr.argument2);
    if (static_cast<unsigned char>(instr.operation) < unsigned{stack_op_count}) {
        switch (run_stack_op(static_cast<stack_op>(instr.operation), a, vm_stack, memory,
                             memory_cells())) {
            case stack_outcome::next: break;
            case stack_outcome::jump: instruction_counter = counter_before(a); break;
            case stack_outcome::pop_from_empty: fault(STACK_POP_FROM_EMPTY); break;
            case stack_outcome::out_of_bounds: fault(MEMORY_OUT_OF_BOUNDS); break;
        }
        return;
    }
    switch (instr.operation) {
        case R_CONST: write_register(a, b); break;
        case R_ADD: write_register(a, wrap_add(read_register(a), read_register(b))); break;
        case R_SUB: write_register(a, wrap_sub(read_register(a), read_register(b))); break;
        case R_LOAD:
            if (!address_in_memory(read_register(b), memory_cells()))
                return fault(MEMORY_OUT_OF_BOUNDS);
            write_register(a, memory[read_register(b)]);
            break;
        case R_STORE:
            if (!address_in_memory(read_register(a), memory_cells()))
                return fault(MEMORY_OUT_OF_BOUNDS);
            memory[read_register(a)] = read_register(b);
            break;
        case R_MOVE: write_register(a, read_register(b)); break;
        case R_PUSH: vm_stack.push_back(read_register(a)); break;
        case R_JUMPGZ:
            if (read_register(a) != 0)
                instruction_counter = counter_before(b);
            break;
        case R_INC: write_register(a, wrap_add(read_register(a), 1)); break;
        case R_DEC: write_register(a, wrap_sub(read_register(a), 1)); break;
        case HALT: not_halted = false; break;
        default: break;  // a value outside the enumeration does nothing
    }
}

}  // namespace vmlab::registermachine_isa
