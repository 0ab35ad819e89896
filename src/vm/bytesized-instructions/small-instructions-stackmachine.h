// A stack machine whose every instruction is one byte: the low four bits name the operation, the
// high four bits hold its operand. It computes in four registers (r1 is the accumulator, r2 its
// second operand and the memory address register), reads constants from a table of ten and owns
// a memory of 100,000,000 ints. A program is a text of commands separated by ";".
//
// The only fault is an address outside the memory: the run stops before the access and the
// fault is recorded, never printed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/diagnostic.h"
#include "vm/common/memory_block.h"
#include "vm/common/run.h"
#include "vm/common/state_record.h"

// Threaded dispatch needs the address of a label, which GCC and Clang offer; elsewhere, or
// with VMLAB_SI_NO_THREADING defined, only the switch loop is built.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(VMLAB_SI_NO_THREADING)
#define VMLAB_SI_THREADING 1
#else
#define VMLAB_SI_THREADING 0
#endif

namespace vmlab {

class si_stackmachine {
public:
    // Values are the low four bits of the byte; 12 to 15 do nothing.
    enum operation_type : std::uint8_t {
        CONST = 0,   // high bits: constant index; r1 := constants[index] (0 for 10 to 15)
        ADD = 1,     // r1 := r1 + r2
        SUB = 2,     // r1 := r1 - r2
        LOAD = 3,    // r1 := memory[r2]
        STORE = 4,   // memory[r2] := r1
        SWAP = 5,    // exchanges r1 and r2
        MOVE = 6,    // bits 6-7: target register, bits 4-5: source; target := source
        TEST = 7,    // test_result := r1
        JUMPGZ = 8,  // high bits: target index; jumps when test_result is not 0
        INC = 9,     // r1 := r1 + 1
        DEC = 10,    // r1 := r1 - 1
        HALT = 11,   // stops the machine
    };

    // The whole encoded byte, operand bits included, so in general not one of the enumerators.
    struct instruction {
        operation_type operation;
        friend bool operator==(const instruction&, const instruction&) = default;
    };

    // Only MEMORY_OUT_OF_BOUNDS: no operation of this machine pops its stack.
    using exception = faults::exception;
    using enum faults::exception;

    // The counter is the index of the instruction that was stopped.
    using fault_record = vmlab::fault_record<exception>;

    // Obtains the zero-filled memory of memory_cells cells (1 to memory_size) lazily; throws
    // std::bad_alloc when it cannot be had.
    explicit si_stackmachine(int memory_cells = machine_memory_cells);
    // The cells of this machine's memory: memory_size unless it was made with fewer.
    int memory_cells() const { return memory_block_.size(); }
    ~si_stackmachine();
    si_stackmachine(const si_stackmachine&) = delete;
    si_stackmachine& operator=(const si_stackmachine&) = delete;

    // Appends one instruction per ";"-separated command; std::stoi's exceptions pass through,
    // and a command lacking an operand throws std::invalid_argument.
    void set_program_text(std::string text);
    void interpret();
    void print_memory(int count);
    void set_memory(int location, int value);
    // Sets entry index of the constant table for index 0 to 9; any other index does nothing.
    void set_constant(int index, int value);
    void print_instructions();

    // Appends instructions that are already encoded (the strict assembler's output).
    void append_instructions(const std::vector<instruction>& program);

    // Starts the machine afresh as a reset does, without giving its memory back: registers,
    // test_result, constants, counter, halted flag, fault and program return to their state
    // after construction; the memory keeps its contents. A caller that reuses one machine for
    // many programs (the fuzz target) clears the cells it wrote with set_memory.
    void reset();
    // Every memory cell back to 0, cheaply whatever was written.
    void clear_memory();

    // True while the machine may run another instruction: the counter inside the program, not
    // halted, no fault.
    bool running() const;
    // How the machine stands once it cannot run on; none while it can.
    std::optional<run_end> end() const;

    // How interpret() goes from one instruction to the next; both give the same results.
    enum class dispatch {
        threaded,  // each operation jumps straight to the next one's code (switch where absent)
        switched,  // one switch in a loop
    };
    void set_dispatch(dispatch how) { dispatch_ = how; }

    // Called after each executed instruction with the index it ran at.
    using step_observer = std::function<void(int counter, instruction)>;

    // Runs at most max_steps instructions, calling observe (when set) after each; returns true
    // when the limit stopped a run that could have gone on. interpret() is this without limit.
    bool interpret(std::uint64_t max_steps, const step_observer& observe = {});

    // The step-counted run under the caller's limits (none by default; no operation grows the
    // stack, so the stack limit never ends it), telling how it ended.
    run_end run(const run_limits& limits, const step_observer& observe = {});

    // The machine as every view shows it: counter, registers, test_result, memory, how the
    // last run ended (a limit that stopped run() until the next run or reset) and the fault.
    state_record snapshot() const;

    // The loaded program, which the command line reads to name the instruction that faulted.
    const std::vector<instruction>& program() const { return instructions; }

private:
    bool halted = false;
    int r1 = 0;
    int r2 = 0;
    int r3 = 0;
    int r4 = 0;
    int test_result = 0;
    static const unsigned int memory_size = machine_memory_cells;
    int* memory = nullptr;
    int instruction_counter = 0;
    std::vector<instruction> instructions;
    std::array<int, 10> constants{};
    std::vector<int> vm_stack;
    std::optional<fault_record> fault_state;
    memory_block memory_block_;
    dispatch dispatch_ = dispatch::threaded;
    limit_stop limit_;

    instruction parse(std::string instruction_text);
    void execute(instruction instr);
    std::string instruction_to_string(instruction instr);
    void print_stack();
    int read_register(int number);
    void write_register(int number, int value);

    // References to the registers, the counter and the halted flag: interpret() points them at
    // locals so that its loop keeps them in machine registers, execute() at the members.
    struct state_view;
    // Runs one instruction; false when it was stopped on an address outside the memory, with
    // nothing touched.
    static bool run_instruction(instruction instr, state_view& view, int* memory, int memory_cells,
                                const int* constants);
    // interpret()'s loops; false when the run stopped on an address outside the memory, with
    // the counter on that instruction.
    bool run_switched();
    bool run_threaded();
    // Stops the run on the instruction at the counter; the run loop's increment is undone so
    // that the counter stays on the instruction that faulted.
    void stop_with(exception kind);
};

// The command as the strict assembler reads it back: "jumpgz 3", "move 1 0", "inc".
std::string disassemble_si(si_stackmachine::instruction instr);

}  // namespace vmlab
