// Register-machine text through the strict assembler and the lenient line parser, then
// step-limited runs on both register machines.
//
// Invariants: an accepted text disassembles into one that assembles to the same records, each
// of which parse reads back; the lenient parser throws nothing but the conversion errors it
// documents; on a program of register operations that fits the inlined machine's window and
// ends within the step limit, both machines end with the same registers, stack, memory and
// fault.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/registermachine_assembly.h"
#include "support.h"
#include "util/stringops.h"
#include "vm/inlined-inner-loop/inlined-registermachine.h"
#include "vm/registermachine/registermachine.h"

namespace vmlab::fuzz {
namespace {

namespace isa = registermachine_isa;
using Program = std::vector<isa::instruction>;

// Clears what the last run changed; both machines have the same public state.
template <typename Machine>
void reset(Machine& machine, std::vector<int>& written) {
    for (int address : written)
        machine.set_memory(address, 0);
    written.clear();
    machine.reset();
}

void note_address(std::vector<int>& written, int address) {
    if (static_cast<unsigned>(address) < isa::memory_size)
        written.push_back(address);
}

struct Machines {
    registermachine plain;
    inlined_registermachine inlined;
    std::vector<int> plain_written;
    std::vector<int> inlined_written;

    // STORE and R_STORE are the only writes; their address is known before they run.
    void look_ahead() {
        if (!plain.running())
            return;
        const isa::instruction next =
            plain.instructions[static_cast<std::size_t>(plain.instruction_counter)];
        if (next.operation == isa::STORE && plain.vm_stack.size() >= 2)
            note_address(plain_written, plain.vm_stack.back());
        if (next.operation == isa::R_STORE)
            note_address(plain_written, plain.read_register(next.argument1));
    }

    // True when the step limit stopped the run.
    bool run_plain(const Program& program) {
        reset(plain, plain_written);
        plain.instructions = program;
        look_ahead();
        return plain.interpret(step_limit, [this](int, const isa::instruction&) { look_ahead(); });
    }

    // R_STORE leaves the registers as they were, so its address can be read after it ran.
    bool run_inlined(const Program& program, std::uint64_t steps) {
        reset(inlined, inlined_written);
        inlined.instructions = program;
        return inlined.interpret(steps, [this](int, const isa::instruction& ran) {
            if (ran.operation == isa::R_STORE)
                note_address(inlined_written, inlined.read_register(ran.argument1));
        });
    }
};

bool register_operations_only(const Program& program) {
    if (program.size() > static_cast<std::size_t>(inlined_registermachine::window_size))
        return false;
    for (const isa::instruction& record : program) {
        if (record.operation < isa::R_CONST || record.operation > isa::HALT)
            return false;
    }
    return true;
}

void compare_machines(Machines& m, const Program& program) {
    if (m.run_plain(program))
        return;
    // The window's HALT filler may take one step more where the plain machine ran out.
    check(!m.run_inlined(program, step_limit + 1), "the inlined machine ran longer");
    const registermachine& a = m.plain;
    const inlined_registermachine& b = m.inlined;
    check(a.reg_a == b.reg_a && a.reg_b == b.reg_b && a.reg_c == b.reg_c && a.reg_d == b.reg_d &&
              a.reg_e == b.reg_e,
          "the machines ended with different registers");
    check(a.vm_stack == b.vm_stack, "the machines ended with different stacks");
    check(a.exception_set == b.exception_set &&
              (!a.exception_set || a.exception_type == b.exception_type),
          "the machines ended with different faults");
    for (int address : m.plain_written)
        check(a.memory[address] == b.memory[address], "the machines wrote different memory");
    for (int address : m.inlined_written)
        check(a.memory[address] == b.memory[address], "the machines wrote different memory");
}

void check_round_trip(const Program& program) {
    std::string text;
    for (const isa::instruction& record : program) {
        const std::string command = isa::disassemble(record);
        check(isa::parse(command) == record, "parse does not read a disassembled record back",
              command);
        text += command + "\n";
    }
    const RegistermachineAssembly again = assemble_registermachine(text);
    check(!again.error && again.program == program,
          "the disassembled program does not assemble back",
          again.error ? again.error->message : "");
}

// The lenient reading as the inlined machine does it: split into lines, trim, parse; the
// records before a line that throws stay.
Program lenient_program(Machines& m, const std::string& text) {
    reset(m.inlined, m.inlined_written);
    try {
        m.inlined.set_program_text(text);
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return m.inlined.instructions;
}

}  // namespace
}  // namespace vmlab::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vmlab;
    using namespace vmlab::fuzz;
    static Machines machines;

    const std::string text(as_text(data, size));
    const Program lenient = lenient_program(machines, text);
    const RegistermachineAssembly strict = assemble_registermachine(text);
    if (strict.error) {
        check(strict.program.empty(), "a program returned beside an assembly error");
        machines.run_plain(lenient);
        machines.run_inlined(lenient, step_limit);
        return 0;
    }
    check_round_trip(strict.program);
    if (register_operations_only(strict.program)) {
        compare_machines(machines, strict.program);
    } else {
        machines.run_plain(strict.program);
        machines.run_inlined(strict.program, step_limit);
    }
    return 0;
}
