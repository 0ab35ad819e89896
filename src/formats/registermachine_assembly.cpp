// The strict reader of register-machine assembly: one command a line.
#include <array>

#include "formats/commands.h"
#include "formats/registermachine_assembly.h"
#include "vm/registermachine/registermachine_instructionset.h"

namespace vmlab {

namespace {

using namespace registermachine_isa;
using formats::OperandRule;

// The ranges for Register, Value and Target all fit a signed char, the type assemble_command casts
// the first operand to. A wider range for a first operand would be accepted here and then cut
// short there.
OperandRule rule_of(operand_kind kind) {
    switch (kind) {
        case operand_kind::Register: return {"register", {0, 4}};
        case operand_kind::Value: return {"number", {-128, 127}};
        case operand_kind::Target: return {"jump target", {0, 127}};
        case operand_kind::LongTarget: return {"jump target", {0, formats::int32_range.high}};
        case operand_kind::Constant:
        case operand_kind::None: break;
    }
    // None gets a rule too, because assemble_command builds both rules before it knows how many it
    // will use.
    return {"number", formats::int32_range};
}

std::optional<Diagnostic> assemble_command(const formats::Command& command,
                                           RegistermachineAssembly& result) {
    const op_info* found = row_of_mnemonic(ops, command.words[0].text);
    if (found == nullptr)
        return formats::unknown_instruction_of(command.words[0], ops);
    const op_info& row = *found;
    const std::array<OperandRule, 2> rules{rule_of(row.operand1), rule_of(row.operand2)};
    std::array<long long, 2> values{0, 0};
    // Only the first count rules are passed on, so a word beyond them is an error and the value of
    // an absent operand stays 0.
    const auto count = static_cast<std::size_t>(operand_count(row));
    if (auto problem = formats::read_operands(command, std::span(rules).first(count), values))
        return problem;
    instruction record;
    record.operation = row.operation;
    // The table gives the second operand only to operations that have a first one.
    record.argument1 = static_cast<signed char>(values[0]);
    // The value lies within 32 bits, so the cast to int loses nothing; the second cast wraps a
    // negative number, turning -1 into the largest unsigned int.
    record.argument2 = static_cast<unsigned int>(static_cast<int>(values[1]));
    // Program and positions grow together and only after all checks, so entry i of one belongs to
    // entry i of the other.
    result.program.push_back(record);
    result.positions.push_back(command.words[0].position);
    return std::nullopt;
}

}  // namespace

RegistermachineAssembly assemble_registermachine(std::string_view text) {
    return formats::assemble_lines<RegistermachineAssembly>(text, assemble_command);
}

}  // namespace vmlab
