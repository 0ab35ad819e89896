#include "session/machines.h"

#include <algorithm>

#include "listing/stackmachine_listing.h"

namespace vmlab::session {

int memory_cells_of(const Setup& setup) {
    return std::clamp(setup.memory_cells, 1, machine_memory_cells);
}

ListingAssembly StackMachine::assemble(std::string_view text) {
    return assemble_listing(text);
}

std::unique_ptr<stackmachine> StackMachine::load(Program program, const Setup& setup) {
    const Engine engine = engine_available(setup.engine) ? setup.engine : Engine::Reference;
    std::unique_ptr<stackmachine> machine =
        make_stackmachine(engine, setup.output,
                          EngineOptions{setup.perf_map, memory_cells_of(setup),
                                        setup.disabled_passes, setup.pipeline});
    machine->set_program_text(std::move(program));
    return machine;
}

std::string StackMachine::text(const Observed& instruction) {
    return format_instruction(instruction);
}

template <class RegisterMachine>
RegistermachineAssembly RegisterMachineOf<RegisterMachine>::assemble(std::string_view text) {
    return assemble_registermachine(text);
}

template <class RegisterMachine>
std::unique_ptr<RegisterMachine> RegisterMachineOf<RegisterMachine>::load(Program program,
                                                                          const Setup& setup) {
    auto machine = std::make_unique<RegisterMachine>(memory_cells_of(setup));
    machine->instructions = std::move(program);
    return machine;
}

template <class RegisterMachine>
std::string RegisterMachineOf<RegisterMachine>::text(const Observed& instruction) {
    return registermachine_isa::disassemble(instruction);
}

template struct RegisterMachineOf<registermachine>;
template struct RegisterMachineOf<inlined_registermachine>;

SiAssembly BytesizedMachine::assemble(std::string_view text) {
    return assemble_si(text);
}

std::unique_ptr<si_stackmachine> BytesizedMachine::load(Program program, const Setup& setup) {
    auto machine = std::make_unique<si_stackmachine>(memory_cells_of(setup));
    for (std::size_t i = 0; i < setup.constants.size(); ++i)
        machine->set_constant(static_cast<int>(i), setup.constants[i]);
    machine->append_instructions(program);
    return machine;
}

std::string BytesizedMachine::text(const Observed& instruction) {
    return disassemble_si(instruction);
}

MemoryImage MemoryMachine::assemble(std::string_view text) {
    return read_memory_image(text);
}

std::optional<Diagnostic> MemoryMachine::too_long(const MemoryImage& image, int memory_cells) {
    const auto cells = static_cast<std::size_t>(std::max(memory_cells, 0));
    if (image.cells.size() <= cells)
        return std::nullopt;
    const SourcePosition at =
        cells < image.positions.size() ? image.positions[cells] : SourcePosition{};
    return Diagnostic{"the image has " + std::to_string(image.cells.size()) +
                          " cells but the machine's memory has " + std::to_string(cells),
                      at};
}

std::unique_ptr<memorymachine> MemoryMachine::load(Program cells, const Setup& setup) {
    auto machine = std::make_unique<memorymachine>(memory_cells_of(setup));
    // set_memory drops a cell past the memory.
    for (std::size_t address = 0; address < cells.size(); ++address)
        machine->set_memory(static_cast<int>(address), cells[address]);
    return machine;
}

namespace detail {

namespace {

// The register machines' store takes its address from the top of the stack, r_store from the
// register its first operand names, which the store leaves as it was.
template <class Machine>
std::optional<int> register_written(const Machine& machine,
                                    const registermachine_isa::instruction& done,
                                    const StackBefore& before) {
    if (done.operation == registermachine_isa::STORE)
        return before.address_of_store();
    if (done.operation == registermachine_isa::R_STORE) {
        const state_record after = machine.snapshot();
        const auto reg = static_cast<std::size_t>(done.argument1);
        return reg < after.registers.size() ? std::optional<int>(after.registers[reg].value)
                                            : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// store takes its address from the top and its value from beneath it.
std::optional<int> written(const stackmachine&, const StackmachineInstruction& done,
                           const StackBefore& before) {
    return done.type == StackmachineInstruction::Store ? before.address_of_store() : std::nullopt;
}

std::optional<int> written(const registermachine& machine,
                           const registermachine_isa::instruction& done,
                           const StackBefore& before) {
    return register_written(machine, done, before);
}

std::optional<int> written(const inlined_registermachine& machine,
                           const registermachine_isa::instruction& done,
                           const StackBefore& before) {
    return register_written(machine, done, before);
}

// store writes r1 to the cell r2 names, and changes neither.
std::optional<int> written(const si_stackmachine& machine, si_stackmachine::instruction done,
                           const StackBefore&) {
    if ((done.operation & 0x0f) != si_stackmachine::STORE)
        return std::nullopt;
    return machine.snapshot().registers[1].value;
}

// The machine reports the cell itself.
std::optional<int> written(const memorymachine&, const memorymachine::step_record& done,
                           const StackBefore&) {
    return done.written;
}

}  // namespace detail

}  // namespace vmlab::session
