#include "json/instructions.h"

#include <string_view>

#include "vm/bytesized-instructions/small-instructions-instructionset.h"
#include "vm/memorymachine/memorymachine.h"
#include "vm/registermachine/registermachine_instructionset.h"
#include "vm/stackmachine/stackmachine_instructionset.h"

namespace vmlab::json {

namespace {

using nlohmann::json;

json row(std::string_view mnemonic, json operands, std::string_view summary) {
    return {{"mnemonic", mnemonic}, {"operands", std::move(operands)}, {"summary", summary}};
}

json stack_rows() {
    json rows = json::array();
    for (const StackmachineOpInfo& op : stackmachine_ops) {
        json operands = json::array();
        switch (op.operand) {
            case StackmachineOperand::None: break;
            case StackmachineOperand::Value: operands.push_back("value"); break;
            case StackmachineOperand::Target: operands.push_back("instruction index"); break;
            case StackmachineOperand::Label: operands.push_back("label"); break;
        }
        rows.push_back(row(op.mnemonic, std::move(operands), op.summary));
    }
    return rows;
}

const char* register_operand(registermachine_isa::operand_kind kind) {
    using registermachine_isa::operand_kind;
    switch (kind) {
        case operand_kind::None: return nullptr;
        case operand_kind::Register: return "register (reg_a to reg_e)";
        case operand_kind::Value: return "value (-128 to 127)";
        case operand_kind::Target: return "instruction index (0 to 127)";
        case operand_kind::Constant: return "32-bit constant";
        case operand_kind::LongTarget: return "instruction index";
    }
    return nullptr;
}

json register_rows() {
    json rows = json::array();
    for (const registermachine_isa::op_info& op : registermachine_isa::ops) {
        json operands = json::array();
        for (const auto kind : {op.operand1, op.operand2}) {
            if (const char* name = register_operand(kind))
                operands.push_back(name);
        }
        rows.push_back(row(op.mnemonic, std::move(operands), op.summary));
    }
    return rows;
}

json bytesized_rows() {
    json rows = json::array();
    for (const SiOpInfo& op : si_ops) {
        json operands = json::array();
        switch (op.operand) {
            case SiOperand::None: break;
            case SiOperand::ConstantIndex: operands.push_back("constant index (0 to 15)"); break;
            case SiOperand::Registers: operands = {"target register", "source register"}; break;
            case SiOperand::Target: operands.push_back("instruction index (0 to 15)"); break;
        }
        rows.push_back(row(op.mnemonic, std::move(operands), op.summary));
    }
    return rows;
}

json memory_rows() {
    json rows = json::array();
    for (const MemorymachineOpInfo& op : memorymachine_ops) {
        json operands = json::array();
        for (int cell = 1; cell < op.cells; ++cell)
            operands.push_back("address");
        rows.push_back(row(op.mnemonic, std::move(operands), op.summary));
    }
    rows.push_back(row(memorymachine_nop.mnemonic, json::array(), memorymachine_nop.summary));
    return rows;
}

}  // namespace

nlohmann::json instructions_view() {
    return {{"stack", stack_rows()},
            {"register", register_rows()},
            {"bytesized", bytesized_rows()},
            {"memory", memory_rows()}};
}

}  // namespace vmlab::json
