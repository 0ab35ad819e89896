#include "vm/registermachine/registermachine_instructionset.h"

#include <algorithm>
#include <stdexcept>

#include "util/stringops.h"

namespace vmlab {

namespace registermachine_isa {

using K = operand_kind;

instruction parse(std::string instruction_text) {
    const std::vector<std::string> words = split(std::move(instruction_text), " ");
    instruction result;
    if (words.empty())
        return result;
    const std::optional<operation_type> operation = op_from_mnemonic(words[0]);
    if (!operation)
        return result;
    const op_info& row = ops[static_cast<std::size_t>(*operation)];
    if (words.size() <= static_cast<std::size_t>(operand_count(row))) {
        throw std::invalid_argument("missing operand");
    }
    result.operation = *operation;
    // Only the low 8 bits of the first operand are kept, the second keeps its bit pattern;
    // both conversions are modular.
    if (row.operand1 != K::None)
        result.argument1 = static_cast<signed char>(std::stoi(words[1]));
    if (row.operand2 != K::None)
        result.argument2 = static_cast<unsigned int>(std::stoi(words[2]));
    return result;
}

std::string instruction_to_string(instruction instr) {
    const op_info* row = op_info_of(instr.operation);
    return row != nullptr ? std::string(row->mnemonic) : std::string("unknown");
}

std::string disassemble(instruction instr) {
    const op_info* row = op_info_of(instr.operation);
    if (row == nullptr)
        return "unknown";
    std::string text(row->mnemonic);
    if (row->operand1 != K::None)
        text += ' ' + std::to_string(int{instr.argument1});
    // Printed signed, as std::stoi reads it back.
    if (row->operand2 != K::None)
        text += ' ' + std::to_string(static_cast<int>(instr.argument2));
    return text;
}

}  // namespace registermachine_isa

namespace {

using namespace registermachine_isa;
using K = operand_kind;

struct Word {
    std::string_view text;
    std::size_t offset;  // of its first byte in the whole program text
};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The words of one line up to a '#'.
std::vector<Word> words_of(std::string_view line, std::size_t line_offset) {
    std::vector<Word> words;
    const std::size_t end = std::min(line.find('#'), line.size());
    std::size_t i = 0;
    while (i < end) {
        if (is_blank(line[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < end && !is_blank(line[i]))
            ++i;
        words.push_back({line.substr(start, i - start), line_offset + start});
    }
    return words;
}

struct Range {
    long long low;
    long long high;
};

Range range_of(operand_kind kind) {
    switch (kind) {
        case K::Register: return {0, 4};
        case K::Value: return {-128, 127};
        case K::Target: return {0, 127};
        case K::LongTarget: return {0, 2147483647};
        case K::Constant:
        case K::None: break;
    }
    return {-2147483648LL, 2147483647};
}

// A whole word as an optionally signed decimal number.
std::optional<long long> number_of(std::string_view word) {
    std::string_view digits = word;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    // Beyond 20 digits the value is out of every range anyway; saturate instead of overflowing.
    if (digits.size() > 18)
        return word[0] == '-' ? -(1LL << 62) : (1LL << 62);
    long long value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return word[0] == '-' ? -value : value;
}

class Assembler {
public:
    explicit Assembler(std::string_view text) : text_(text) {}

    RegistermachineAssembly run() {
        RegistermachineAssembly result;
        std::size_t line_start = 0;
        while (line_start <= text_.size()) {
            const std::size_t newline = text_.find('\n', line_start);
            const std::size_t line_end = newline == std::string_view::npos ? text_.size() : newline;
            const std::string_view line = text_.substr(line_start, line_end - line_start);
            if (auto error = assemble_line(line, line_start, result.program)) {
                result.program.clear();
                result.error = std::move(error);
                return result;
            }
            if (newline == std::string_view::npos)
                break;
            line_start = newline + 1;
        }
        return result;
    }

private:
    Diagnostic error_at(std::size_t offset, std::string message) const {
        return Diagnostic{std::move(message), position_of(text_, offset)};
    }

    std::optional<Diagnostic> assemble_line(std::string_view line, std::size_t line_offset,
                                            std::vector<instruction>& program) const {
        const std::vector<Word> words = words_of(line, line_offset);
        if (words.empty())
            return std::nullopt;
        const Word& mnemonic = words[0];
        const std::optional<operation_type> operation = op_from_mnemonic(mnemonic.text);
        if (!operation) {
            return error_at(mnemonic.offset,
                            "unknown instruction '" + std::string(mnemonic.text) + "'");
        }
        const op_info& row = ops[static_cast<std::size_t>(*operation)];
        const std::size_t count = static_cast<std::size_t>(operand_count(row));
        if (words.size() > count + 1) {
            const Word& extra = words[count + 1];
            return error_at(extra.offset, "unexpected '" + std::string(extra.text) + "' after '" +
                                              std::string(row.mnemonic) + "'");
        }
        instruction record;
        record.operation = *operation;
        long long value = 0;
        if (row.operand1 != K::None) {
            if (auto error = operand(words, 1, row, row.operand1, value))
                return error;
            record.argument1 = static_cast<signed char>(value);
        }
        if (row.operand2 != K::None) {
            if (auto error = operand(words, 2, row, row.operand2, value))
                return error;
            record.argument2 = static_cast<unsigned int>(static_cast<int>(value));
        }
        program.push_back(record);
        return std::nullopt;
    }

    // Reads operand `index` (1 or 2) of the command into value, or says what is wrong with it.
    std::optional<Diagnostic> operand(const std::vector<Word>& words, std::size_t index,
                                      const op_info& row, operand_kind kind,
                                      long long& value) const {
        const std::string after = "expected a number after '" + std::string(row.mnemonic) + "'";
        if (words.size() <= index) {
            // Just past the last word: trailing blanks and a comment are not part of the command.
            const Word& last = words.back();
            return error_at(last.offset + last.text.size(),
                            after + " but found the end of the line");
        }
        const Word& word = words[index];
        const std::optional<long long> number = number_of(word.text);
        if (!number)
            return error_at(word.offset, after + " but found '" + std::string(word.text) + "'");
        const Range range = range_of(kind);
        if (*number < range.low || *number > range.high) {
            const std::string what = kind == K::Register ? "register " : "number ";
            return error_at(word.offset, what + std::string(word.text) + " is out of range");
        }
        value = *number;
        return std::nullopt;
    }

    std::string_view text_;
};

}  // namespace

RegistermachineAssembly assemble_registermachine(std::string_view text) {
    return Assembler(text).run();
}

}  // namespace vmlab
