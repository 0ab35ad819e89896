/*
 * Turns the machines' instruction tables into one JSON object keyed by machine. instructions_view
 * walks each table in its own order and builds its entries through one helper, so they share the
 * same four fields; the stack machine's entries get two more for the stack effect.
 */
#include "json/instructions.h"

#include <string>

#include "vm/bytesized-instructions/small-instructions-instructionset.h"
#include "vm/memorymachine/memorymachine.h"
#include "vm/registermachine/registermachine_instructionset.h"
#include "vm/stackmachine/stackmachine_instructionset.h"

namespace vmlab::json {

namespace {

json row(int code, std::string_view mnemonic, int operands, std::string_view does) {
    return {{"code", code},
            {"mnemonic", std::string(mnemonic)},
            {"operands", operands},
            {"does", std::string(does)}};
}

}  // namespace

json instructions_view() {
    json stack = json::array();
    for (const StackmachineOpInfo& op : stackmachine_ops) {
        json entry =
            row(op.type, op.mnemonic, op.operand == StackmachineOperand::None ? 0 : 1, op.does);
        entry["takes"] = op.pops;
        entry["leaves"] = op.pushes;
        stack.push_back(std::move(entry));
    }
    json registers = json::array();
    for (const registermachine_isa::op_info& op : registermachine_isa::ops) {
        // Each comparison adds 0 or 1, so a row with a first operand and None for the second
        // counts 1.
        const int operands = (op.operand1 != registermachine_isa::operand_kind::None) +
                             (op.operand2 != registermachine_isa::operand_kind::None);
        registers.push_back(row(op.operation, op.mnemonic, operands, op.does));
    }
    json bytes = json::array();
    for (const SiOpInfo& op : si_ops)
        bytes.push_back(row(op.operation, op.mnemonic, si_operand_count(op.operand), op.does));
    json memory = json::array();
    // A row holds the instruction's size in cells with the operation's own cell included, so a
    // size of 2 means one operand.
    for (const MemorymachineOpInfo& op : memorymachine_ops)
        memory.push_back(row(op.code, op.mnemonic, op.cells - 1, op.does));
    // The register rows stand under two keys, so they are copied: moved into the first, they would
    // be gone for the second.
    return {{"stack", std::move(stack)},
            {"register", registers},
            {"inlined", registers},
            {"bytesized", std::move(bytes)},
            {"memory", std::move(memory)}};
}

}  // namespace vmlab::json
