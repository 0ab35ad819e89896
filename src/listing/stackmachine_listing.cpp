#include "listing/stackmachine_listing.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace vmlab {

namespace {

struct Word {
    std::string_view text;
    int column;
};

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The words of one line up to its comment, each with the column it starts at.
std::vector<Word> words_of(std::string_view line) {
    std::vector<Word> words;
    std::size_t i = 0;
    while (i < line.size() && line[i] != '#') {
        if (is_separator(line[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != '#' && !is_separator(line[i]))
            ++i;
        words.push_back({line.substr(start, i - start), static_cast<int>(start) + 1});
    }
    return words;
}

// Column just past the last word, where a missing word would have stood.
int column_after(const Word& word) {
    return word.column + static_cast<int>(word.text.size());
}

std::string_view operand_name(StackmachineOperand operand) {
    switch (operand) {
        case StackmachineOperand::Value: return "a value";
        case StackmachineOperand::Target: return "a target index";
        case StackmachineOperand::Label: return "a label";
        case StackmachineOperand::None: break;
    }
    return "nothing";
}

bool is_decimal(std::string_view text) {
    const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == digits)
        return false;
    for (std::size_t i = digits; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

// Reads one operand word as an int32, or says what is wrong with it.
std::optional<std::string> read_operand(const Word& word, StackmachineOperand kind, int& value) {
    if (!is_decimal(word.text)) {
        return "expected " + std::string(operand_name(kind)) + " but found '" +
               std::string(word.text) + "'";
    }
    const char* first = word.text.data();
    const char* last = first + word.text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last) {
        return "number " + std::string(word.text) + " is out of range (" +
               std::to_string(std::numeric_limits<std::int32_t>::min()) + " to " +
               std::to_string(std::numeric_limits<std::int32_t>::max()) + ")";
    }
    return std::nullopt;
}

}  // namespace

std::string format_instruction(const StackmachineInstruction& instruction) {
    const StackmachineOpInfo* row = stackmachine_op_info(instruction.type);
    if (row == nullptr)
        return "unknown";
    std::string text(row->mnemonic);
    if (row->operand != StackmachineOperand::None) {
        text += ' ';
        text += std::to_string(instruction.opt_data);
    }
    return text;
}

std::string format_listing(const std::vector<StackmachineInstruction>& program) {
    std::string text;
    for (const StackmachineInstruction& instruction : program) {
        text += format_instruction(instruction);
        text += '\n';
    }
    return text;
}

ListingAssembly assemble_listing(std::string_view text) {
    ListingAssembly result;
    auto fail = [&result](std::string message, int line, int column) {
        result.program.clear();
        result.positions.clear();
        result.error = Diagnostic{std::move(message), {line, column}};
        return std::move(result);
    };

    int line_number = 0;
    std::size_t line_start = 0;
    while (line_start < text.size()) {
        ++line_number;
        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos)
            line_end = text.size();
        const std::vector<Word> words = words_of(text.substr(line_start, line_end - line_start));
        line_start = line_end + 1;
        if (words.empty())
            continue;

        const Word& mnemonic = words[0];
        const auto type = stackmachine_op_from_mnemonic(mnemonic.text);
        if (!type) {
            return fail("unknown mnemonic '" + std::string(mnemonic.text) + "'", line_number,
                        mnemonic.column);
        }
        const StackmachineOperand kind = stackmachine_ops[*type].operand;
        const std::size_t expected = kind == StackmachineOperand::None ? 1 : 2;
        if (words.size() < expected) {
            return fail("expected " + std::string(operand_name(kind)) + " after '" +
                            std::string(mnemonic.text) + "' but found the end of the line",
                        line_number, column_after(words.back()));
        }
        if (words.size() > expected) {
            const Word& extra = words[expected];
            return fail("expected the end of the line after '" +
                            std::string(words[expected - 1].text) + "' but found '" +
                            std::string(extra.text) + "'",
                        line_number, extra.column);
        }
        int operand = 0;
        if (kind != StackmachineOperand::None) {
            if (auto problem = read_operand(words[1], kind, operand)) {
                return fail(std::move(*problem), line_number, words[1].column);
            }
        }
        result.program.emplace_back(*type, operand);
        result.positions.push_back({line_number, mnemonic.column});
    }
    return result;
}

}  // namespace vmlab
