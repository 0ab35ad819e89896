// The ports' fault_detail(): every machine's fault put in words by the one pair of phrasings
// below, so that the same fault reads the same on every machine.
#include "cli/ports/fault_detail.h"

#include "cli/ports/bytesized_port.h"
#include "cli/ports/memorymachine_port.h"
#include "cli/ports/registermachine_port.h"
#include "cli/ports/stackmachine_port.h"
#include "vm/bytesized-instructions/small-instructions-instructionset.h"
#include "vm/common/memory_block.h"

namespace vmlab::cli {

namespace {

// Zero is worded, not counted: 0 gives "none", 1 gives "1 value", 2 gives "2 values".
std::string values(std::size_t count) {
    if (count == 0)
        return "none";
    return std::to_string(count) + (count == 1 ? " value" : " values");
}

std::string quoted(std::string_view mnemonic) {
    return "'" + std::string(mnemonic) + "'";
}

}  // namespace

std::string stack_shortage(std::string_view mnemonic, std::int64_t at, int needed,
                           std::size_t held) {
    return quoted(mnemonic) + " at instruction " + std::to_string(at) + " needs " +
           values(static_cast<std::size_t>(needed)) + " but the stack holds " + values(held);
}

std::string address_outside(std::string_view mnemonic, std::int64_t at, std::string_view access,
                            std::int64_t address) {
    return quoted(mnemonic) + " at instruction " + std::to_string(at) + " " + std::string(access) +
           " address " + std::to_string(address) + ", outside the memory's 0 to " +
           std::to_string(machine_memory_cells - 1);
}

// The exception type picks the wording: STACK_POP_FROM_EMPTY becomes a shortage, any other type an
// address fault. The result is empty when there is nothing to name: a position outside the
// program, an instruction without op info, or an address fault with an empty stack.
std::string StackmachinePort::fault_detail(std::int64_t at) const {
    const stackmachine& machine = *machine_;
    if (at < 0 || static_cast<std::size_t>(at) >= machine.instructions.size())
        return {};
    const StackmachineInstruction instruction = machine.instructions[static_cast<std::size_t>(at)];
    const StackmachineOpInfo* op = stackmachine_op_info(instruction.type);
    if (op == nullptr)
        return {};
    const std::vector<int>& stack = machine.vm_stack;
    if (machine.exception_type == faults::STACK_POP_FROM_EMPTY)
        return stack_shortage(op->mnemonic, at, op->pops, stack.size());
    if (stack.empty())
        return {};
    // The address is the top of the stack for reads and writes alike, which relies on the fault
    // having left the operands in place.
    return address_outside(op->mnemonic, at,
                           instruction.type == StackmachineInstruction::Store ? "writes" : "reads",
                           stack.back());
}

// Serves both register machines, which share the field names read here. The shortage test goes
// first, because LOAD and STORE take their address from the stack, while R_LOAD and R_STORE name a
// register.
template <class Machine>
std::string RegisterPort<Machine>::fault_detail(std::int64_t at) const {
    using namespace registermachine_isa;
    const Machine& machine = *machine_;
    if (at < 0 || static_cast<std::size_t>(at) >= machine.instructions.size())
        return {};
    const instruction& faulted = machine.instructions[static_cast<std::size_t>(at)];
    const op_info* op = op_info_of(faulted.operation);
    if (op == nullptr)
        return {};
    const std::vector<int>& stack = machine.vm_stack;
    if (machine.exception_type == faults::STACK_POP_FROM_EMPTY) {
        // ADD, SUB and STORE count as needing two values, everything else one: an ADD that finds a
        // single value "needs 2 values but the stack holds 1 value".
        const int needed =
            faulted.operation == ADD || faulted.operation == SUB || faulted.operation == STORE ? 2
                                                                                               : 1;
        return stack_shortage(op->mnemonic, at, needed, stack.size());
    }
    const std::array<int, 5> registers = {machine.reg_a, machine.reg_b, machine.reg_c,
                                          machine.reg_d, machine.reg_e};
    // Numbers 0 to 4 select reg_a to reg_e; a larger one gives 0 instead of indexing past the
    // array.
    const auto reg = [&registers](unsigned number) {
        return number < registers.size() ? registers[number] : 0;
    };
    switch (faulted.operation) {
        case LOAD:
        case STORE:
            if (stack.empty())
                return {};
            return address_outside(op->mnemonic, at, faulted.operation == LOAD ? "reads" : "writes",
                                   stack.back());
        case R_LOAD: return address_outside(op->mnemonic, at, "reads", reg(faulted.argument2));
        case R_STORE:
            return address_outside(op->mnemonic, at, "writes",
                                   reg(static_cast<unsigned char>(faulted.argument1)));
        default: return {};
    }
}

// The template's body is only in this file, so other files link against these instantiations;
// another machine type would need its own line here.
template std::string RegisterPort<registermachine>::fault_detail(std::int64_t) const;
template std::string RegisterPort<inlined_registermachine>::fault_detail(std::int64_t) const;

// The exception type is not consulted: the fault is always put as an address fault, with the
// address taken from register 1 whatever the operation.
std::string BytesizedPort::fault_detail(std::int64_t at) const {
    const std::vector<si_stackmachine::instruction>& program = machine_->program();
    if (at < 0 || static_cast<std::size_t>(at) >= program.size())
        return {};
    const SiOpInfo* op = si_op_info(program[static_cast<std::size_t>(at)]);
    if (op == nullptr)
        return {};
    return address_outside(op->mnemonic, at,
                           op->operation == si_stackmachine::STORE ? "writes" : "reads",
                           machine_->registers()[1]);
}

// The counter is tested first because the opcode is read at that address, then the instruction's
// extent, before its operands are read.
std::string MemorymachinePort::fault_detail(std::int64_t at) const {
    const memorymachine& machine = *machine_;
    if (!address_in_memory(static_cast<int>(at)))
        return "the counter " + std::to_string(at) + " lies outside the memory's 0 to " +
               std::to_string(machine_memory_cells - 1);
    const MemorymachineOpInfo& op = memorymachine_op_info(machine.memory_at(static_cast<int>(at)));
    // The opcode's own cell counts: a 4-cell add at address 10 ends at 13.
    const std::int64_t last_cell = at + op.cells - 1;
    if (last_cell >= machine_memory_cells)
        return "'" + std::string(op.mnemonic) + "' at instruction " + std::to_string(at) +
               " has its operands past the end of the memory (0 to " +
               std::to_string(machine_memory_cells - 1) + ")";
    // The operands that are addresses: a, b and d of add and sub, a of jpos.
    const int addresses = op.cells == 4 ? 3 : 1;
    // k is the offset from the opcode: in a 4-cell instruction 1 and 2 hold the addresses read and
    // 3 the one written. The first address outside the memory is the one reported.
    for (int k = 1; k <= addresses; ++k) {
        const int address = machine.memory_at(static_cast<int>(at) + k);
        if (!address_in_memory(address))
            return address_outside(op.mnemonic, at, k == 3 ? "writes" : "reads", address);
    }
    return {};
}

}  // namespace vmlab::cli
