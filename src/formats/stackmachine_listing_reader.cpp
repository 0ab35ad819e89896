// The strict reader of stack-machine listings, and the resolution of hand-written labels.
#include <array>
#include <map>

#include "compiler/compiler.h"
#include "formats/commands.h"
#include "formats/stackmachine_listing_reader.h"
#include "listing/stackmachine_listing.h"

namespace vmlab {

namespace {

// read_operands takes a span of rules, and this one object serves as a span of one rule or of
// none.
constexpr formats::OperandRule operand_rule{"number", formats::int32_range};

std::optional<Diagnostic> assemble_command(const formats::Command& command,
                                           ListingAssembly& result) {
    const formats::Word& mnemonic = command.words[0];
    const StackmachineOpInfo* row = row_of_mnemonic(stackmachine_ops, mnemonic.text);
    if (row == nullptr)
        return formats::unknown_instruction_of(mnemonic, stackmachine_ops);
    // Without an operand the rule span is empty: a word after the mnemonic is then rejected, and
    // operand[0] stays 0 and is stored as the instruction's data.
    const bool has_operand = row->operand != StackmachineOperand::None;
    std::array<long long, 1> operand{0};
    if (auto problem = formats::read_operands(
            command, std::span(&operand_rule, has_operand ? 1 : 0), operand)) {
        return problem;
    }
    result.program.emplace_back(row->type, static_cast<int>(operand[0]));
    result.positions.push_back(mnemonic.position);
    return std::nullopt;
}

// The instructions whose opt_data is a label until calculate_jumps has run.
bool is_jump(const StackmachineInstruction& instruction) {
    return instruction.type == StackmachineInstruction::Jump ||
           instruction.type == StackmachineInstruction::Jumpleq;
}

}  // namespace

ListingAssembly assemble_listing(std::string_view text) {
    return formats::assemble_lines<ListingAssembly>(text, assemble_command);
}

// Works in passes: collect the markers, check the jumps, then rewrite. The assembly is changed
// only after the last point that can report an error, which is what keeps it intact on failure.
// positions must be as long as program, as assemble_listing leaves them.
LabelResolution resolve_listing_labels(ListingAssembly& assembly) {
    LabelResolution resolution;
    std::map<int, std::size_t> markers;  // label -> index of its first marker
    for (std::size_t i = 0; i < assembly.program.size(); ++i) {
        const StackmachineInstruction& instruction = assembly.program[i];
        if (instruction.type != StackmachineInstruction::JumpTarget)
            continue;
        const auto [first, inserted] = markers.emplace(instruction.opt_data, i);
        if (!inserted) {
            const SourcePosition earlier = assembly.positions[first->second];
            resolution.warnings.push_back(
                {"label " + std::to_string(instruction.opt_data) + " is marked again (first at " +
                     std::to_string(earlier.line) + ":" + std::to_string(earlier.column) +
                     "); jumps go to this marker",
                 assembly.positions[i]});
        }
    }
    // A separate pass, because a jump may go forward to a marker that stands further down. The
    // first unmarked label ends the check; warnings gathered so far are returned with the error.
    for (std::size_t i = 0; i < assembly.program.size(); ++i) {
        const StackmachineInstruction& instruction = assembly.program[i];
        if (is_jump(instruction) && !markers.contains(instruction.opt_data)) {
            resolution.error = Diagnostic{"jump to label " + std::to_string(instruction.opt_data) +
                                              ", which no jumptarget marks",
                                          assembly.positions[i]};
            return resolution;
        }
    }
    // The markers go, and with them their lines.
    std::vector<SourcePosition> kept;
    // Must run while the program still holds its markers, since their indices decide which
    // positions go. For a jump, a marker and one more instruction, positions 0 and 2 are kept and
    // become 0 and 1.
    for (std::size_t i = 0; i < assembly.program.size(); ++i) {
        if (assembly.program[i].type != StackmachineInstruction::JumpTarget)
            kept.push_back(assembly.positions[i]);
    }
    // The old program is moved from here, so nothing after this line may read its instructions by
    // their former index.
    assembly.program = calculate_jumps(std::move(assembly.program));
    assembly.positions = std::move(kept);
    return resolution;
}

}  // namespace vmlab
