/*
 * Loads byte-encoded programs and runs them at full speed or step by step. set_program_text has
 * parse encode each command, append_instructions takes ready bytes, and both add to the same list.
 * interpret() copies the registers and counter into locals, loops on those and writes them back;
 * run() counts steps and has execute() work on the members directly. A halt or a fault stays until
 * reset(), which must come before another program can run on the same machine.
 */
#include "vm/bytesized-instructions/small-instructions-stackmachine.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "util/force_inline.h"
#include "util/stringops.h"
#include "util/wrapping.h"
#include "vm/bytesized-instructions/small-instructions-instructionset.h"

namespace vmlab {

namespace {

// The operand field, 0 to 15. The operation's underlying type is unsigned, so a byte with its top
// bit set shifts in zeros.
unsigned high_bits(si_stackmachine::instruction instr) {
    return static_cast<unsigned>(instr.operation) >> 4;
}

}  // namespace

const unsigned int si_stackmachine::memory_size;

// memory caches the block's address for the run loops, so it has to be taken again whenever the
// block may hand out another one, as clear_memory does.
si_stackmachine::si_stackmachine(int memory_cells) : memory_block_(memory_cells) {
    memory = memory_block_.data();
}

si_stackmachine::~si_stackmachine() = default;

// Adds to the program already loaded. "inc;halt;" gives two instructions, as split makes no piece
// after a final separator, but "inc;;halt" gives three, the empty command becoming byte 0. When
// parse throws, the commands before the bad one stay appended.
void si_stackmachine::set_program_text(std::string text) {
    for (std::string& command : split(std::move(text), ";")) {
        instructions.push_back(parse(trim(std::move(command))));
    }
}

void si_stackmachine::append_instructions(const std::vector<instruction>& program) {
    instructions.insert(instructions.end(), program.begin(), program.end());
}

// One command: the mnemonic and its operands, separated by single spaces. An empty command or
// an unknown word gives the byte 0, which reads as "const 0".
si_stackmachine::instruction si_stackmachine::parse(std::string instruction_text) {
    const std::vector<std::string> words = split(std::move(instruction_text), " ");
    const SiOpInfo* op = words.empty() ? nullptr : si_op_from_mnemonic(words[0]);
    if (op == nullptr)
        return {CONST};
    const std::size_t wanted = static_cast<std::size_t>(si_operand_count(op->operand));
    if (words.size() < 1 + wanted) {
        throw std::invalid_argument("'" + words[0] + "' lacks an operand");
    }
    // Operands are found by position: a double space makes an empty word, on which std::stoi
    // throws, and words beyond those wanted are ignored. "move 1 0" encodes as 1 << 6 | 0 << 4 | 6
    // = 0x46.
    const int first = wanted >= 1 ? std::stoi(words[1], nullptr, 10) : 0;
    const int second = wanted >= 2 ? std::stoi(words[2], nullptr, 10) : 0;
    return si_encode(*op, first, second);
}

bool si_stackmachine::running() const {
    // Through unsigned, a negative counter becomes a huge index and fails the same comparison as
    // one past the end.
    return static_cast<std::size_t>(static_cast<unsigned>(instruction_counter)) <
               instructions.size() &&
           !halted && !fault_state;
}

struct si_stackmachine::state_view {
    int& r1;
    int& r2;
    int& r3;
    int& r4;
    int& test_result;
    int& instruction_counter;
    bool& halted;

    // Register numbers 0 to 3 name r1 to r4; only the low two bits are looked at. Values, not
    // references, so that the registers of interpret() never need an address.
    int get(unsigned number) const {
        switch (number & 3u) {
            case 0: return r1;
            case 1: return r2;
            case 2: return r3;
            default: return r4;
        }
    }
    void set(unsigned number, int value) {
        switch (number & 3u) {
            case 0: r1 = value; break;
            case 1: r2 = value; break;
            case 2: r3 = value; break;
            default: r4 = value; break;
        }
    }
};

inline bool si_stackmachine::run_instruction(instruction instr, state_view& view, int* memory,
                                             int memory_cells, const int* constants) {
    const unsigned operand = high_bits(instr);
    int& r1 = view.r1;
    int& r2 = view.r2;
    switch (static_cast<operation_type>(instr.operation & 0x0Fu)) {
        case CONST:
            // The operand can reach 15 but the table has ten entries, so 10 to 15 must not index
            // it.
            r1 = operand < std::tuple_size_v<decltype(si_stackmachine::constants)>
                     ? constants[operand]
                     : 0;
            break;
        case ADD: r1 = wrap_add(r1, r2); break;
        case SUB: r1 = wrap_sub(r1, r2); break;
        case LOAD:
            // The check comes before the access and before any register changes, so a stopped
            // instruction leaves the state as it found it.
            if (!address_in_memory(r2, memory_cells))
                return false;
            r1 = memory[r2];
            break;
        case STORE:
            if (!address_in_memory(r2, memory_cells))
                return false;
            memory[r2] = r1;
            break;
        case SWAP: std::swap(r1, r2); break;
        // get and set look at the low two bits only, so the operand needs no mask. Byte 0x46 has
        // operand 4: target 4 >> 2 = 1, source 4 & 3 = 0, hence r2 := r1.
        case MOVE: view.set(operand >> 2, view.get(operand)); break;
        case TEST: view.test_result = r1; break;
        case JUMPGZ:
            // The run loop still increments the counter after this instruction, so what is stored
            // is the value leading up to the target, not the target itself.
            if (view.test_result != 0)
                view.instruction_counter = counter_before(static_cast<int>(operand));
            break;
        case INC: r1 = wrap_add(r1, 1); break;
        case DEC: r1 = wrap_sub(r1, 1); break;
        case HALT: view.halted = true; break;
        default: break;  // 12 to 15 do nothing
    }
    return true;
}

// The choice made with set_dispatch also outlives a reset.
void si_stackmachine::reset() {
    halted = false;
    r1 = r2 = r3 = r4 = 0;
    test_result = 0;
    instruction_counter = 0;
    instructions.clear();
    constants.fill(0);
    vm_stack.clear();
    fault_state.reset();
    limit_.forget();
}

void si_stackmachine::clear_memory() {
    memory = memory_block_.clear();
}

// Only the step-counted run calls it: inlined, so that its loop keeps the step in place.
VMLAB_FORCE_INLINE void si_stackmachine::execute(instruction instr) {
    state_view view{r1, r2, r3, r4, test_result, instruction_counter, halted};
    if (!run_instruction(instr, view, memory, memory_cells(), constants.data()))
        stop_with(MEMORY_OUT_OF_BOUNDS);
}

// The record must be taken first, while the counter is still on the faulting instruction. A fault
// at index 0 leaves the counter at -1 for a moment, and the loop's increment brings it back to 0.
void si_stackmachine::stop_with(exception kind) {
    fault_state = fault_record{kind, instruction_counter};
    instruction_counter = wrap_sub(instruction_counter, 1);
}

void si_stackmachine::interpret() {
    limit_.forget();
    // The loops start with their own stopped flag false and copy it over halted at the end, so
    // without this return a halted machine would run on and lose its flag. A faulted one would try
    // the same instruction again.
    if (fault_state || halted)
        return;
    // Where threading is not built this is false whatever dispatch_ says, so the switch loop runs
    // instead.
    const bool threaded = VMLAB_SI_THREADING && dispatch_ == dispatch::threaded;
    bool in_bounds = true;
#if VMLAB_SI_THREADING
    if (threaded)
        in_bounds = run_threaded();
#endif
    if (!threaded)
        in_bounds = run_switched();
    // The loop has written its counter back and left it on the faulting instruction, so nothing is
    // undone here as in stop_with.
    if (!in_bounds)
        fault_state = fault_record{MEMORY_OUT_OF_BOUNDS, instruction_counter};
}

std::optional<run_end> si_stackmachine::end() const {
    const auto index = static_cast<std::size_t>(static_cast<unsigned>(instruction_counter));
    return end_from(halted, fault_state.has_value(), index < instructions.size());
}

// The state lives in locals for the run: through the members every instruction would reload
// and store the counter and the accumulator. The count is taken once, as a program cannot grow
// while it runs.
#define VMLAB_SI_LOOP_STATE()                                 \
    int a = r1, b = r2, c = r3, d = r4, tested = test_result; \
    int counter = instruction_counter;                        \
    bool stopped = false;                                     \
    bool in_bounds = true;                                    \
    state_view view{a, b, c, d, tested, counter, stopped};    \
    const std::size_t count = instructions.size();            \
    const instruction* const program = instructions.data();   \
    int* const cells = memory;                                \
    const int cell_count = memory_block_.size();              \
    const int* const table = constants.data();                \
    constexpr unsigned constant_count = std::tuple_size_v<decltype(constants)>
// Every way out of a loop must pass through this, a fault included: until then the members hold
// the values from before the run.
#define VMLAB_SI_LOOP_END()                                                              \
    r1 = a, r2 = b, r3 = c, r4 = d, test_result = tested, instruction_counter = counter; \
    halted = stopped;                                                                    \
    return in_bounds

// Both loops include the same operation bodies from si_loop.inc; the macros below decide whether
// each body begins with a case or a label and how control reaches the next one. They are undefined
// afterwards so that the other loop can define its own.
bool si_stackmachine::run_switched() {
    VMLAB_SI_LOOP_STATE();
#define VMLAB_SI_OP(name) case name:
#define VMLAB_SI_OTHER() default:
#define VMLAB_SI_DISPATCH() goto dispatch
dispatch:
    // Checked before every fetch, so an empty program, a jump past the end and running off the
    // last instruction all end the run without reading outside the program.
    if (static_cast<std::size_t>(static_cast<unsigned>(counter)) >= count)
        goto done;
    switch (static_cast<operation_type>(program[counter].operation & 0x0Fu)) {
#include "vm/bytesized-instructions/si_loop.inc"
    }
#undef VMLAB_SI_OP
#undef VMLAB_SI_OTHER
#undef VMLAB_SI_DISPATCH
done:
    VMLAB_SI_LOOP_END();
}

#if VMLAB_SI_THREADING
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
// Every operation ends in its own indirect jump to the next one's code, so the processor
// predicts each from its own history: one shared jump, as in the switch, has to guess among
// all the operations that follow any other, and guesses a short loop badly.
bool si_stackmachine::run_threaded() {
    VMLAB_SI_LOOP_STATE();
    // Indexed by the low four bits, so the order must follow operation_type. All 16 entries are
    // needed: the mask lets 12 to 15 through, and those share op_other.
    static const void* const labels[16] = {
        &&op_CONST,  &&op_ADD, &&op_SUB, &&op_LOAD, &&op_STORE, &&op_SWAP,  &&op_MOVE,  &&op_TEST,
        &&op_JUMPGZ, &&op_INC, &&op_DEC, &&op_HALT, &&op_other, &&op_other, &&op_other, &&op_other,
    };
#define VMLAB_SI_OP(name) op_##name:
#define VMLAB_SI_OTHER() \
    op_other:
#define VMLAB_SI_DISPATCH()                                                    \
    do {                                                                       \
        if (static_cast<std::size_t>(static_cast<unsigned>(counter)) >= count) \
            goto done;                                                         \
        goto* labels[program[counter].operation & 0x0Fu];                      \
    } while (false)
    // Enters the first operation; after this, control passes from body to body without returning
    // here.
    VMLAB_SI_DISPATCH();
#include "vm/bytesized-instructions/si_loop.inc"
#undef VMLAB_SI_OP
#undef VMLAB_SI_OTHER
#undef VMLAB_SI_DISPATCH
done:
    VMLAB_SI_LOOP_END();
}
#pragma GCC diagnostic pop
#endif

#undef VMLAB_SI_LOOP_STATE
#undef VMLAB_SI_LOOP_END

// No operation grows vm_stack, so the run looks at no stack depth.
run_end si_stackmachine::run(const run_limits& limits, const step_observer& observe) {
    limit_.forget();
    // Keeps how the run ended, because the members alone cannot tell a run stopped by a limit from
    // one not yet finished.
    return limit_.keep(
        run_counted(*this, program_fields<instruction>{instruction_counter, instructions}, limits,
                    observe, [this](const instruction& next) { execute(next); }));
}

state_record si_stackmachine::snapshot() const {
    state_record state;
    state.counter = instruction_counter;
    state.run_counter = instruction_counter;
    state.registers = {{"r1", r1}, {"r2", r2}, {"r3", r3}, {"r4", r4}};
    state.test_result = test_result;
    state.memory = {memory, static_cast<std::size_t>(memory_cells())};
    // A remembered limit comes before the machine's own standing: after one step of "inc;halt"
    // end() gives none, yet the record reports the step limit.
    state.end = limit_.end_or(end());
    // The counter stays on the instruction that faulted, as the fault record says.
    state.fault = fault_state;
    return state;
}

// False covers a halt, a fault and running off the end alike; end() tells them apart.
bool si_stackmachine::interpret(std::uint64_t max_steps, const step_observer& observe) {
    return run(run_limits{max_steps, no_stack_limit}, observe) == run_end::step_limit;
}

// The mnemonic without operands, so "const 3" and "const 5" both give "const"; disassemble_si adds
// them.
std::string si_stackmachine::instruction_to_string(instruction instr) {
    const SiOpInfo* op = si_op_info(instr);
    return op != nullptr ? std::string(op->mnemonic) : std::string("?");
}

void si_stackmachine::print_instructions() {
    for (const instruction instr : instructions)
        std::cout << instruction_to_string(instr) << std::endl;
}

void si_stackmachine::print_stack() {
    print_values(std::cout, vm_stack);
}

void si_stackmachine::print_memory(int count) {
    memory_block_.print(std::cout, count);
}

void si_stackmachine::set_memory(int location, int value) {
    memory_block_.write(location, value);
}

void si_stackmachine::set_constant(int index, int value) {
    if (index >= 0 && static_cast<std::size_t>(index) < constants.size()) {
        constants[static_cast<std::size_t>(index)] = value;
    }
}

int si_stackmachine::read_register(int number) {
    state_view view{r1, r2, r3, r4, test_result, instruction_counter, halted};
    // The range check is needed because get masks its argument: 4 would read r1 and -1 would read
    // r4. write_register guards set for the same reason.
    return number >= 0 && number <= 3 ? view.get(static_cast<unsigned>(number)) : 0;
}

void si_stackmachine::write_register(int number, int value) {
    state_view view{r1, r2, r3, r4, test_result, instruction_counter, halted};
    if (number >= 0 && number <= 3)
        view.set(static_cast<unsigned>(number), value);
}

// Gives text that parse turns back into the same byte when the unused high bits are 0: 0x38
// becomes "jumpgz 3" and 0x46 "move 1 0". The "?" for codes 12 to 15 is no mnemonic and would be
// read as byte 0.
std::string disassemble_si(si_stackmachine::instruction instr) {
    const SiOpInfo* op = si_op_info(instr);
    if (op == nullptr)
        return "?";
    const unsigned operand = high_bits(instr);
    std::string text(op->mnemonic);
    const auto append = [&text](unsigned value) {
        text += ' ';
        text += std::to_string(value);
    };
    switch (op->operand) {
        case SiOperand::None: break;
        case SiOperand::ConstantIndex:
        case SiOperand::Target: append(operand); break;
        case SiOperand::Registers:
            append(operand >> 2);
            append(operand & 3u);
            break;
    }
    return text;
}

}  // namespace vmlab
