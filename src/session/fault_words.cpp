// Every machine's fault put in words by the one pair of phrasings below, so that the same fault
// reads the same on every machine.
#include "session/fault_words.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vm/bytesized-instructions/small-instructions-instructionset.h"

namespace vmlab::session {

namespace {

std::string values(std::size_t count) {
    if (count == 0)
        return "none";
    return std::to_string(count) + (count == 1 ? " value" : " values");
}

std::string at_instruction(std::string_view mnemonic, std::int64_t at) {
    // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on "'" + std::string.
    std::string text(1, '\'');
    text.append(mnemonic).append("' at instruction ").append(std::to_string(at));
    return text;
}

// The memory is the machine's as it was sized, which the record gives.
std::string memory_range(const state_record& state) {
    return "0 to " + std::to_string(static_cast<std::int64_t>(state.memory.capacity) - 1);
}

bool in_memory(const state_record& state, std::int64_t address) {
    return address >= 0 && static_cast<std::uint64_t>(address) < state.memory.capacity;
}

std::string stack_shortage(std::string_view mnemonic, std::int64_t at, int needed,
                           std::size_t held) {
    return at_instruction(mnemonic, at) + " needs " + values(static_cast<std::size_t>(needed)) +
           " but the stack holds " + values(held);
}

// `access` is "reads" or "writes".
std::string address_outside(const state_record& state, std::string_view mnemonic, std::int64_t at,
                            std::string_view access, std::int64_t address) {
    std::string text = at_instruction(mnemonic, at);
    text.append(" ").append(access).append(" address ").append(std::to_string(address));
    return text.append(", outside the memory's ").append(memory_range(state));
}

std::size_t depth_of(const state_record& state) {
    return state.stack ? state.stack->size() : 0;
}

std::optional<int> top_of(const state_record& state) {
    if (!state.stack || state.stack->empty())
        return std::nullopt;
    return state.stack->back();
}

// The instruction that faulted, or nothing when the record names none inside the program.
template <class Instruction>
const Instruction* faulted_in(const std::vector<Instruction>& program, const state_record& state) {
    if (!state.fault || state.fault->counter < 0 ||
        static_cast<std::size_t>(state.fault->counter) >= program.size())
        return nullptr;
    return &program[static_cast<std::size_t>(state.fault->counter)];
}

// The register machines share their instructions and their faults.
template <class Machine>
std::string register_fault(const Machine& machine, const state_record& state) {
    using namespace registermachine_isa;
    const instruction* faulted = faulted_in(machine.instructions, state);
    const op_info* op = faulted != nullptr ? op_info_of(faulted->operation) : nullptr;
    if (op == nullptr)
        return {};
    const std::int64_t at = state.fault->counter;
    if (state.fault->type == faults::STACK_POP_FROM_EMPTY) {
        const operation_type kind = faulted->operation;
        const int needed = kind == ADD || kind == SUB || kind == STORE ? 2 : 1;
        return stack_shortage(op->mnemonic, at, needed, depth_of(state));
    }
    const auto reg = [&state](unsigned number) {
        return number < state.registers.size() ? state.registers[number].value : 0;
    };
    switch (faulted->operation) {
        case LOAD:
        case STORE: {
            const std::optional<int> top = top_of(state);
            if (!top)
                return {};
            return address_outside(state, op->mnemonic, at,
                                   faulted->operation == LOAD ? "reads" : "writes", *top);
        }
        case R_LOAD:
            return address_outside(state, op->mnemonic, at, "reads", reg(faulted->argument2));
        case R_STORE:
            return address_outside(state, op->mnemonic, at, "writes",
                                   reg(static_cast<unsigned char>(faulted->argument1)));
        default: return {};
    }
}

}  // namespace

std::string fault_detail(const stackmachine& machine, const state_record& state) {
    const StackmachineInstruction* faulted = faulted_in(machine.instructions, state);
    const StackmachineOpInfo* op =
        faulted != nullptr ? stackmachine_op_info(faulted->type) : nullptr;
    if (op == nullptr)
        return {};
    const std::int64_t at = state.fault->counter;
    if (state.fault->type == faults::STACK_POP_FROM_EMPTY)
        return stack_shortage(op->mnemonic, at, op->pops, depth_of(state));
    const std::optional<int> top = top_of(state);
    if (!top)
        return {};
    return address_outside(state, op->mnemonic, at,
                           faulted->type == StackmachineInstruction::Store ? "writes" : "reads",
                           *top);
}

std::string fault_detail(const registermachine& machine, const state_record& state) {
    return register_fault(machine, state);
}

std::string fault_detail(const inlined_registermachine& machine, const state_record& state) {
    return register_fault(machine, state);
}

// The machine's only fault: a load or store whose address in r2 lies outside the memory.
std::string fault_detail(const si_stackmachine& machine, const state_record& state) {
    const si_stackmachine::instruction* faulted = faulted_in(machine.program(), state);
    const SiOpInfo* op = faulted != nullptr ? si_op_info(*faulted) : nullptr;
    if (op == nullptr || state.registers.size() < 2)
        return {};
    return address_outside(state, op->mnemonic, state.fault->counter,
                           op->operation == si_stackmachine::STORE ? "writes" : "reads",
                           state.registers[1].value);
}

// The counter, the operand cells after it or an address held in one lies outside the memory.
std::string fault_detail(const memorymachine&, const state_record& state) {
    if (!state.fault)
        return {};
    const std::int64_t at = state.fault->counter;
    if (!in_memory(state, at))
        return "the counter " + std::to_string(at) + " lies outside the memory's " +
               memory_range(state);
    const MemorymachineOpInfo& op = memorymachine_op_info(state.memory.at(at));
    if (!in_memory(state, at + op.cells - 1))
        return at_instruction(op.mnemonic, at) + " has its operands past the end of the memory (" +
               memory_range(state) + ")";
    // The operands that are addresses: a, b and d of add and sub, a of jpos.
    const int addresses = op.cells == 4 ? 3 : 1;
    for (int k = 1; k <= addresses; ++k) {
        const int address = state.memory.at(at + k);
        if (!in_memory(state, address))
            return address_outside(state, op.mnemonic, at, k == 3 ? "writes" : "reads", address);
    }
    return {};
}

}  // namespace vmlab::session
