// The commands of the assembly formats, read the same way and rejected with the same words:
// a mnemonic from the format's table, then its operands, each an integer of the one spelling
// (formats/numbers.h) within the range of its kind.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/assembly.h"
#include "formats/numbers.h"
#include "formats/scanner.h"
#include "util/diagnostic.h"
#include "vm/common/instruction_table.h"

namespace vmlab::formats {

struct Command {
    std::vector<Word> words;    // the mnemonic first; never empty
    SourcePosition end;         // where a missing operand is reported
    std::string_view end_name;  // what stands there: "the end of the line", "';'", ...
};

// The words of one line as a command; the end is just past its last word, so trailing blanks
// and a comment are not part of it.
Command line_command(std::vector<Word> words);

// Records a problem: the first in `first`, the others in `further`. Answers false when the
// bound is reached and reading should stop.
bool add_error(std::optional<Diagnostic>& first, std::vector<Diagnostic>& further,
               Diagnostic problem);

// Assembles a text of one command a line: `assemble(command, result)` adds each command to the
// result and answers its problem, if any; reading goes on to the next line, and a text with a
// problem leaves no program.
template <class Assembly, class AssembleCommand>
Assembly assemble_lines(std::string_view text, const AssembleCommand& assemble) {
    Assembly result;
    WordScanner scanner(text);
    for (std::vector<Word> words = scanner.next_line(); !words.empty();
         words = scanner.next_line()) {
        if (auto problem = assemble(line_command(std::move(words)), result)) {
            if (!add_error(result.error, result.further_errors, std::move(*problem)))
                break;
        }
    }
    if (result.error) {
        result.program.clear();
        result.positions.clear();
    }
    return result;
}

struct OperandRule {
    std::string_view what;  // how a range error names it: "number", "register", ...
    IntegerRange range;
};

std::string quoted(std::string_view word);

// An unknown mnemonic, with a note naming the nearest known one when there is one.
Diagnostic unknown_instruction(const Word& mnemonic, std::span<const std::string_view> known);

// The same for a format's table of operations, each row with its `mnemonic`.
template <class Table>
Diagnostic unknown_instruction_of(const Word& mnemonic, const Table& table) {
    std::vector<std::string_view> known;
    for (const auto& row : table)
        known.push_back(row.mnemonic);
    return unknown_instruction(mnemonic, known);
}

// One word as a number of `rule`; `context` follows "expected a number" in the message
// (" after 'push'", or nothing where no mnemonic stands before it).
std::optional<Diagnostic> read_number_word(const Word& word, const OperandRule& rule,
                                           std::string_view context, long long& value);

// The operands after the mnemonic, one per rule, into values; the first problem in the order
// of the text: a missing operand, a word that is not a number, a number outside its range, or
// a word after the last operand.
std::optional<Diagnostic> read_operands(const Command& command, std::span<const OperandRule> rules,
                                        std::span<long long> values);

}  // namespace vmlab::formats
