#include "listing/stackmachine_listing.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vm/common/instruction_table.h"

namespace vmlab {

namespace {

// The longest line of the listing: a mnemonic, a blank, an operand of 11 characters and the
// line feed.
constexpr std::size_t longest_line = 32;

// Each opcode's mnemonic, and the blank before an operand, in a block of a fixed size: a line
// starts with a copy of the whole block (of a length the compiler knows, so no call), of which
// only the mnemonic's part stays.
struct Spelling {
    std::array<char, 16> text{};
    std::uint8_t size = 0;
    bool operand = false;
};
constexpr std::size_t opcodes = stackmachine_ops.size();
constexpr std::array<Spelling, opcodes + 1> spellings = [] {
    std::array<Spelling, opcodes + 1> table{};
    const auto spell = [](Spelling& entry, std::string_view mnemonic, bool operand) {
        for (char c : mnemonic)
            entry.text[entry.size++] = c;
        entry.operand = operand;
        if (operand)
            entry.text[entry.size++] = ' ';
    };
    for (std::size_t i = 0; i < opcodes; ++i)
        spell(table[i], stackmachine_ops[i].mnemonic,
              stackmachine_ops[i].operand != StackmachineOperand::None);
    spell(table[opcodes], "unknown", false);  // any value outside the enumeration
    return table;
}();
static_assert(std::all_of(spellings.begin(), spellings.end(), [](const Spelling& entry) {
    return entry.size < entry.text.size() && entry.text.size() + 12 <= longest_line;
}));

// Writes one line of the listing at `at`, which has room for longest_line characters, and
// returns where it ends.
char* put_line(char* at, const StackmachineInstruction& instruction) {
    const auto code = static_cast<std::uint32_t>(instruction.type);
    const Spelling& spelling = spellings[code < opcodes ? code : opcodes];
    std::memcpy(at, spelling.text.data(), spelling.text.size());
    at += spelling.size;
    if (spelling.operand)
        at = std::to_chars(at, at + 11, instruction.opt_data).ptr;
    *at++ = '\n';
    return at;
}

// Appends one line of the listing to `text`, with no string of its own.
void append_line(std::string& text, const StackmachineInstruction& instruction) {
    char line[longest_line];
    text.append(line, put_line(line, instruction));
}

// The characters of a number written in decimal.
std::size_t digits(long long value) {
    char buffer[24];
    return static_cast<std::size_t>(std::to_chars(buffer, buffer + sizeof buffer, value).ptr -
                                    buffer);
}

std::size_t instruction_width(const StackmachineInstruction& instruction) {
    const StackmachineOpInfo* row = row_of_code(stackmachine_ops, instruction.type);
    if (row == nullptr)
        return std::string_view("unknown").size();
    return row->mnemonic.size() +
           (row->operand != StackmachineOperand::None ? 1 + digits(instruction.opt_data) : 0);
}

void append_number(std::string& text, long long value) {
    char buffer[24];
    text.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

void pad_to(std::string& text, std::size_t line_start, std::size_t width) {
    if (text.size() - line_start < width)
        text.append(width - (text.size() - line_start), ' ');
}

}  // namespace

std::string format_instruction(const StackmachineInstruction& instruction) {
    const StackmachineOpInfo* row = row_of_code(stackmachine_ops, instruction.type);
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
    for (const StackmachineInstruction& instruction : program)
        append_line(text, instruction);
    return text;
}

void write_listing(std::ostream& out, const std::vector<StackmachineInstruction>& program) {
    // The lines are written into a block of plain characters (a string's appends cost more
    // than the digits) that goes out whenever it is nearly full.
    constexpr std::size_t chunk = 1 << 16;
    std::vector<char> block(chunk + longest_line);
    char* const begin = block.data();
    char* end = begin;
    for (const StackmachineInstruction& instruction : program) {
        end = put_line(end, instruction);
        if (static_cast<std::size_t>(end - begin) >= chunk) {
            out.write(begin, end - begin);
            end = begin;
        }
    }
    out.write(begin, end - begin);
}

// Written a line at a time, in blocks, after a first pass that finds the widths of the
// columns: the memory it takes does not grow with the program.
void write_annotated(std::ostream& out, const LocatedCode& program, bool labels) {
    const std::vector<StackmachineInstruction>& code = program.code;
    const auto place_of = [&](std::size_t i) {
        return i < program.positions.size() ? program.positions[i] : SourcePosition{};
    };
    // Where a label's jumps land: its last marker (a label marked twice resolves to that).
    // The code generator draws labels from 0 up, so they index a vector (4 bytes a label, where
    // a map takes ten times that); labels spread wider (a listing made by hand) go to a map.
    std::unordered_map<int, std::size_t> markers;
    std::vector<std::uint32_t> dense_markers;
    constexpr std::uint32_t unmarked = UINT32_MAX;
    bool dense = false;
    if (labels) {
        std::size_t count = 0;
        int high = -1;
        bool negative = false;
        for (const StackmachineInstruction& instruction : code) {
            if (instruction.type != StackmachineInstruction::JumpTarget)
                continue;
            ++count;
            negative = negative || instruction.opt_data < 0;
            high = std::max(high, instruction.opt_data);
        }
        dense = !negative && code.size() < unmarked &&
                static_cast<std::size_t>(high) + 1 <= 2 * count + 64;
        if (dense)
            dense_markers.assign(static_cast<std::size_t>(high + 1), unmarked);
    }
    const auto landing = [&](int label) -> std::optional<std::size_t> {
        if (dense) {
            if (label < 0 || static_cast<std::size_t>(label) >= dense_markers.size() ||
                dense_markers[static_cast<std::size_t>(label)] == unmarked)
                return std::nullopt;
            return dense_markers[static_cast<std::size_t>(label)];
        }
        if (auto found = markers.find(label); found != markers.end())
            return found->second;
        return std::nullopt;
    };
    std::size_t text_width = 0;
    std::size_t place_width = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (labels && code[i].type == StackmachineInstruction::JumpTarget) {
            if (dense)
                dense_markers[static_cast<std::size_t>(code[i].opt_data)] =
                    static_cast<std::uint32_t>(i);
            else
                markers[code[i].opt_data] = i;
        }
        text_width = std::max(text_width, instruction_width(code[i]));
        const SourcePosition at = place_of(i);
        place_width = std::max(place_width, digits(at.line) + 1 + digits(at.column));
    }
    const std::size_t index_width =
        code.empty() ? 0 : digits(static_cast<long long>(code.size() - 1));

    constexpr std::size_t chunk = 1 << 16;
    std::string text;
    text.reserve(chunk + 256);
    for (std::size_t i = 0; i < code.size(); ++i) {
        const StackmachineInstruction& instruction = code[i];
        std::size_t start = text.size();
        append_line(text, instruction);
        text.pop_back();  // the line feed comes after the comment
        pad_to(text, start, text_width);
        text += "  # ";
        text.append(index_width - digits(static_cast<long long>(i)), ' ');
        append_number(text, static_cast<long long>(i));
        text += "  ";
        const SourcePosition at = place_of(i);
        start = text.size();
        append_number(text, at.line);
        text += ':';
        append_number(text, at.column);
        // Where control goes from a jump: its operand is an index in finished code, and a label
        // in labelled code.
        std::optional<std::size_t> to;
        if (instruction.type == StackmachineInstruction::Jump ||
            instruction.type == StackmachineInstruction::Jumpleq) {
            if (!labels && instruction.opt_data >= 0)
                to = static_cast<std::size_t>(instruction.opt_data);
            if (labels)
                to = landing(instruction.opt_data);
        }
        if (to) {
            pad_to(text, start, place_width);
            text += "  -> ";
            append_number(text, static_cast<long long>(*to));
            if (*to >= code.size())
                text += " (end)";
        }
        text += '\n';
        if (text.size() >= chunk) {
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            text.clear();
        }
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace vmlab
