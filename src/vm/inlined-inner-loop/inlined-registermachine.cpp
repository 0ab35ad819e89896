#include "vm/inlined-inner-loop/inlined-registermachine.h"

#include <algorithm>
#include <cstdlib>

#include "util/stringops.h"
#include "vm/registermachine/registermachine_semantics.h"

namespace vmlab {

namespace isa = registermachine_isa;

inlined_registermachine::inlined_registermachine() : memory(isa::allocate_memory()) {
    vm_stack.reserve(256);
}

inlined_registermachine::~inlined_registermachine() {
    std::free(memory);
}

inlined_registermachine::instruction inlined_registermachine::parse(std::string instruction_text) {
    return isa::parse(std::move(instruction_text));
}

void inlined_registermachine::execute(instruction instruction) {
    isa::execute(*this, instruction);
}

int inlined_registermachine::read_register(int reg) {
    return isa::read_register(*this, reg);
}

void inlined_registermachine::write_register(int reg, int val) {
    isa::write_register(*this, reg, val);
}

std::string inlined_registermachine::instruction_to_string(instruction instr) {
    return isa::instruction_to_string(instr);
}

void inlined_registermachine::print_stack() {
    isa::print_stack(*this);
}

void inlined_registermachine::set_program_text(std::string text) {
    const std::vector<std::string> commands = split(std::move(text), "\n");
    for (const std::string& command : commands)
        instructions.push_back(parse(trim(command)));
}

bool inlined_registermachine::running() const {
    return last_end_ == run_end::not_run || last_end_ == run_end::step_limit;
}

void inlined_registermachine::interpret() {
    run<false>(0, nullptr);
}

bool inlined_registermachine::interpret(std::uint64_t max_steps, const step_observer& observe) {
    return run<true>(max_steps, observe ? &observe : nullptr);
}

// Records how the run ended; true only when the step limit stopped it.
bool inlined_registermachine::finish(run_end end, int counter) {
    last_end_ = end;
    last_counter_ = counter;
    return end == run_end::step_limit;
}

// The one loop of both interprets; with Limited false it compiles to the plain loop, since
// the step count and the observer vanish. Enumerators are named through isa:: here because
// g++ 12 fails on names brought in by `using enum` inside a member template.
template <bool Limited>
bool inlined_registermachine::run(std::uint64_t max_steps, const step_observer* observe) {
    // The window, the counter and the record being run are locals, so that the loop works on
    // values the compiler can keep in registers rather than on members behind `this`.
    instruction instructions[window_size];
    const std::size_t loaded = std::min(this->instructions.size(), std::size_t{window_size});
    std::copy_n(this->instructions.begin(), loaded, instructions);
    std::fill(instructions + loaded, instructions + window_size, instruction{isa::HALT, 0, 0});
    // The registers too, as five scalars: memory and the stack are ints that could alias the
    // register members, so working on the members would reload them after every store, and an
    // indexed local array would go through memory. A switch on the register number compiles
    // to branches that a loop predicts. They are written back before anyone outside the loop
    // can look at them.
    int a0 = reg_a, a1 = reg_b, a2 = reg_c, a3 = reg_d, a4 = reg_e;
    const auto read_register = [&](int reg) {
        switch (reg) {
            case 0: return a0;
            case 1: return a1;
            case 2: return a2;
            case 3: return a3;
            case 4: return a4;
            default: return 0;
        }
    };
    const auto write_register = [&](int reg, int val) {
        switch (reg) {
            case 0: a0 = val; break;
            case 1: a1 = val; break;
            case 2: a2 = val; break;
            case 3: a3 = val; break;
            case 4: a4 = val; break;
            default: break;
        }
    };
    const auto write_back = [&] {
        reg_a = a0;
        reg_b = a1;
        reg_c = a2;
        reg_d = a3;
        reg_e = a4;
    };
    const auto finish = [&](run_end end, int counter) {
        write_back();
        return this->finish(end, counter);
    };
    int instruction_counter = 0;
    std::uint64_t steps = 0;
    for (;;) {
        if (static_cast<unsigned>(instruction_counter) >= unsigned{window_size}) {
            return finish(run_end::left_window, instruction_counter);
        }
        if constexpr (Limited) {
            if (steps == max_steps)
                return finish(run_end::step_limit, instruction_counter);
            ++steps;
        }
        const auto instruction = instructions[instruction_counter];
        const int counter = instruction_counter;
        const auto observed = [&] {
            if constexpr (Limited) {
                if (observe != nullptr) {
                    write_back();
                    (*observe)(counter, instruction);
                }
            }
        };
        const int a = instruction.argument1;
        const int b = static_cast<int>(instruction.argument2);
        switch (instruction.operation) {
            case isa::R_CONST: write_register(a, b); break;
            case isa::R_ADD:
                write_register(a, isa::wrap_add(read_register(a), read_register(b)));
                break;
            case isa::R_SUB:
                write_register(a, isa::wrap_sub(read_register(a), read_register(b)));
                break;
            case isa::R_LOAD: {
                const int address = read_register(b);
                if (!isa::address_in_memory(address)) {
                    isa::fault(*this, isa::MEMORY_OUT_OF_BOUNDS);
                    observed();
                    return finish(run_end::faulted, isa::wrap_add(counter, 1));
                }
                write_register(a, memory[address]);
                break;
            }
            case isa::R_STORE: {
                const int address = read_register(a);
                if (!isa::address_in_memory(address)) {
                    isa::fault(*this, isa::MEMORY_OUT_OF_BOUNDS);
                    observed();
                    return finish(run_end::faulted, isa::wrap_add(counter, 1));
                }
                memory[address] = read_register(b);
                break;
            }
            case isa::R_MOVE: write_register(a, read_register(b)); break;
            case isa::R_PUSH: vm_stack.push_back(read_register(a)); break;
            case isa::R_JUMPGZ:
                // target - 1: the counter advances after every instruction
                if (read_register(a) != 0)
                    instruction_counter = isa::wrap_sub(b, 1);
                break;
            case isa::R_INC: write_register(a, isa::wrap_add(read_register(a), 1)); break;
            case isa::R_DEC: write_register(a, isa::wrap_sub(read_register(a), 1)); break;
            case isa::HALT: observed(); return finish(run_end::halted, counter);
            default: break;  // the stack operations and unknown values are passed over
        }
        observed();
        instruction_counter = isa::wrap_add(instruction_counter, 1);
    }
}

void inlined_registermachine::print_memory(int count) {
    isa::print_memory(*this, count);
}

void inlined_registermachine::set_memory(int location, int value) {
    isa::set_memory(*this, location, value);
}

void inlined_registermachine::print_instructions() {
    isa::print_instructions(*this);
}

}  // namespace vmlab
