// Byte-sized machine text through the strict assembler and the machine's own lenient reading,
// then a step-limited run.
//
// Invariants: an accepted text disassembles into commands that both readers turn back into the
// same bytes; the lenient reader throws nothing but the conversion errors it documents; a run
// that stops on a fault names an instruction of the program.
//
// One machine serves every input: a new one would cost a new 400 MB block, which under
// AddressSanitizer takes about 0.1 s. After each run the cells its stores wrote are cleared
// and the machine is reset, so that every input starts from the state of a new machine.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/bytesized_assembly.h"
#include "support.h"
#include "vm/bytesized-instructions/small-instructions-stackmachine.h"

namespace vmlab::fuzz {
namespace {

std::string disassembled(const std::vector<si_stackmachine::instruction>& program) {
    std::string text;
    for (const si_stackmachine::instruction& instruction : program) {
        if (!text.empty())
            text += ';';
        text += disassemble_si(instruction);
    }
    return text;
}

si_stackmachine& shared_machine() {
    static si_stackmachine machine;
    return machine;
}

// Runs the loaded program step-limited, then clears every cell a store wrote (a store leaves
// r2, its address, as it was) and resets the machine for the next input.
void run_and_clear(si_stackmachine& machine) {
    std::vector<int> written;
    machine.interpret(step_limit, [&](int, si_stackmachine::instruction instruction) {
        if ((instruction.operation & 0x0Fu) == si_stackmachine::STORE)
            written.push_back(machine.snapshot().registers[1].value);
    });
    for (int address : written)
        machine.set_memory(address, 0);
}

void load_leniently(si_stackmachine& machine, const std::string& text) {
    try {
        machine.set_program_text(text);
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
}

}  // namespace
}  // namespace vmlab::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vmlab;
    using namespace vmlab::fuzz;

    const std::string text(as_text(data, size));
    const SiAssembly strict = assemble_si(text);
    si_stackmachine& machine = shared_machine();
    machine.reset();
    for (int address = 0; address < 256; ++address)
        check(machine.snapshot().memory.at(address) == 0,
              "a cell of an earlier input was not cleared");
    if (strict.error) {
        check(strict.program.empty(), "a program returned beside an assembly error");
        load_leniently(machine, text);
    } else if (!strict.program.empty()) {
        const std::string commands = disassembled(strict.program);
        const SiAssembly again = assemble_si(commands);
        check(!again.error && again.program == strict.program,
              "the disassembled program does not assemble back", commands);
        machine.set_program_text(commands);
        check(machine.program() == strict.program,
              "the lenient reader reads disassembled commands differently", commands);
    }
    run_and_clear(machine);
    if (const auto fault = machine.snapshot().fault) {
        check(fault->counter >= 0 &&
                  static_cast<std::size_t>(fault->counter) < machine.program().size(),
              "a fault outside the program", std::to_string(fault->counter));
    }
    return 0;
}
