// The strict reader of the byte-sized machine's assembly: commands ended by ";", free to
// span lines.
#include <array>

#include "formats/bytesized_assembly.h"
#include "formats/commands.h"
#include "vm/bytesized-instructions/small-instructions-instructionset.h"

namespace vmlab {

namespace {

using formats::OperandRule;

// The spans returned point into the static arrays and own nothing, so the rules must keep static
// storage to outlive the call. The length of the span is the number of operands: two for a
// register pair, none for SiOperand::None.
std::span<const OperandRule> rules_of(SiOperand kind) {
    static constexpr OperandRule constant{"constant index", {0, 9}};
    static constexpr std::array<OperandRule, 2> registers{
        {{"register", {0, 3}}, {"register", {0, 3}}}};
    static constexpr OperandRule target{"jump target", {0, 15}};
    switch (kind) {
        case SiOperand::ConstantIndex: return {&constant, 1};
        case SiOperand::Registers: return registers;
        case SiOperand::Target: return {&target, 1};
        case SiOperand::None: break;
    }
    return {};
}

// The command must have at least one word, since words[0] is taken as the mnemonic; assemble_si
// deals with empty commands itself. Nothing is appended when there is a problem, and otherwise
// program and positions grow together, so that one index serves both.
std::optional<Diagnostic> assemble_command(const formats::Command& command, SiAssembly& result) {
    const SiOpInfo* op = row_of_mnemonic(si_ops, command.words[0].text);
    if (op == nullptr)
        return formats::unknown_instruction_of(command.words[0], si_ops);
    // Both values start at 0 because si_encode is passed two operands whatever the instruction
    // takes.
    std::array<long long, 2> operands{0, 0};
    if (auto problem = formats::read_operands(command, rules_of(op->operand), operands))
        return problem;
    result.program.push_back(
        si_encode(*op, static_cast<int>(operands[0]), static_cast<int>(operands[1])));
    result.positions.push_back(command.words[0].position);
    return std::nullopt;
}

}  // namespace

SiAssembly assemble_si(std::string_view text) {
    SiAssembly result;
    formats::WordScanner scanner(text, ";");
    formats::Command command;
    // The loop has no condition of its own: the end of the text must still pass through the body,
    // so that a last command without its ";" is handled too.
    for (std::optional<formats::Word> word = scanner.next();; word = scanner.next()) {
        if (word && word->text != ";") {
            command.words.push_back(*word);
            continue;
        }
        std::optional<Diagnostic> problem;
        if (command.words.empty()) {
            // White space and comments after the last ";" are no command.
            if (!word)
                break;
            // A ";" with no word before it, as in ";;", is reported at that ";".
            problem = Diagnostic{"empty command", word->position};
        } else {
            command.end = word ? word->position : scanner.end_position();
            command.end_name = word ? "';'" : "the end of the text";
            problem = assemble_command(command, result);
            // Cleared after a failure as well, so that the next command starts with its own words.
            command.words.clear();
        }
        if (problem &&
            !formats::add_error(result.error, result.further_errors, std::move(*problem)))
            break;
        if (!word)
            break;
    }
    // Commands around a faulty one may have been encoded already; they are dropped so that an
    // error never comes with a partial program.
    if (result.error) {
        result.program.clear();
        result.positions.clear();
    }
    return result;
}

}  // namespace vmlab
