/*
 * Turns the words of one command into checked operand values or a Diagnostic, and gathers such
 * problems until a bound is reached. A line-based reader wraps its words with line_command and
 * looks the mnemonic up itself, then calls unknown_instruction when the lookup fails or
 * read_operands when it succeeds. read_operands hands the operand words to read_number_word in
 * order and gives up at the first problem, so a command yields at most one. The reading loop
 * passes that problem to add_error, whose answer decides whether it goes on. Nothing here keeps
 * state between calls.
 */
#include "formats/commands.h"

#include "util/suggest.h"

namespace vmlab::formats {

Command line_command(std::vector<Word> words) {
    // Taken before the words are moved into the result, since the vector can't be relied on
    // afterwards. back() needs at least one word; assemble_lines ends its loop on an empty line
    // and so never passes one.
    const SourcePosition end = position_after(words.back());
    return {std::move(words), end, "the end of the line"};
}

bool add_error(std::optional<Diagnostic>& first, std::vector<Diagnostic>& further,
               Diagnostic problem) {
    if (!first)
        first = std::move(problem);
    else
        further.push_back(std::move(problem));
    // The 1 stands for the problem in first. The problem that brings the total to error_bound is
    // still recorded, and only then does the answer turn false.
    if (1 + further.size() < error_bound)
        return true;
    // A reference, so the note lands on the stored diagnostic. With a bound of 1 nothing is in
    // further yet, and the note goes to first.
    Diagnostic& last = further.empty() ? *first : further.back();
    last.notes.push_back(
        {"stopping after " + std::to_string(error_bound) + " errors", last.position});
    return false;
}

std::string quoted(std::string_view word) {
    std::string text(1, '\'');
    text.append(word);
    text += '\'';
    return text;
}

namespace {

// What other instruction sets call an instruction of these: offered when the format has it.
struct OtherName {
    std::string_view word;
    std::string_view meant;
};
constexpr OtherName other_names[] = {
    {"pop", "drop"},  {"dup", "copy"},    {"print", "printint"},
    {"jmp", "jump"},  {"jle", "jumpleq"}, {"label", "jumptarget"},
    {"stop", "halt"}, {"hlt", "halt"},    {"mov", "move"},
};

std::optional<std::string_view> meant_mnemonic(std::string_view word,
                                               std::span<const std::string_view> known) {
    // A near spelling wins over the table of other names, which is consulted only when
    // nearest_word finds nothing.
    if (auto nearest = nearest_word(word, known))
        return nearest;
    for (const OtherName& other : other_names) {
        if (other.word != word)
            continue;
        // The other name counts only if this format's table holds its counterpart: "mov" gives
        // "move" where "move" is known and no note elsewhere.
        for (std::string_view mnemonic : known) {
            if (mnemonic == other.meant)
                return mnemonic;
        }
    }
    return std::nullopt;
}

// A first word that begins with the mark some editors put before UTF-8 text.
std::optional<Diagnostic> byte_order_mark(const Word& word) {
    // A default SourcePosition is where the scanner starts, so only a word at the very beginning
    // of the text qualifies. The scanner doesn't count these bytes as blank, so they stay glued to
    // the first word.
    if (word.position == SourcePosition{} && word.text.starts_with("\xEF\xBB\xBF"))
        return Diagnostic{"the text starts with a byte-order mark (U+FEFF): save it without one",
                          word.position};
    return std::nullopt;
}

}  // namespace

Diagnostic unknown_instruction(const Word& mnemonic, std::span<const std::string_view> known) {
    // Checked first because a marked word such as a marked "push" would otherwise be reported as
    // an unknown instruction that looks correct on screen.
    if (auto mark = byte_order_mark(mnemonic))
        return *mark;
    Diagnostic diagnostic{"unknown instruction " + quoted(mnemonic.text), mnemonic.position};
    if (auto meant = meant_mnemonic(mnemonic.text, known))
        diagnostic.notes.push_back({"did you mean " + quoted(*meant) + "?", mnemonic.position});
    return diagnostic;
}

// value is written only on success; after a problem the caller still has what it put there.
std::optional<Diagnostic> read_number_word(const Word& word, const OperandRule& rule,
                                           std::string_view context, long long& value) {
    const NumberReading reading = read_integer(word.text, rule.range);
    switch (reading.status) {
        case NumberStatus::ok: value = reading.value; return std::nullopt;
        case NumberStatus::not_a_number:
            // Needed here as well as for mnemonics, because a memory image begins with a number.
            if (auto mark = byte_order_mark(word))
                return mark;
            return Diagnostic{
                "expected a number" + std::string(context) + " but found " + quoted(word.text),
                word.position};
        // Leaves the switch for the return below it: 300 under a rule named "number" from -128 to
        // 127 gives "number 300 is out of range (-128 to 127)".
        case NumberStatus::out_of_range: break;
    }
    return Diagnostic{std::string(rule.what) + " " + std::string(word.text) + " is out of range (" +
                          range_text(rule.range) + ")",
                      word.position};
}

// values must have room for at least one entry per rule; entries past the rules are left
// untouched, so callers can preset them.
std::optional<Diagnostic> read_operands(const Command& command, std::span<const OperandRule> rules,
                                        std::span<long long> values) {
    const Word& mnemonic = command.words.front();
    const std::string context = " after " + quoted(mnemonic.text);
    for (std::size_t k = 0; k < rules.size(); ++k) {
        // Operand k is word k + 1, after the mnemonic. For "push" alone and one rule, k = 0 gives
        // 1 >= 1, and the problem is placed at the command's end.
        if (k + 1 >= command.words.size()) {
            return Diagnostic{
                "expected a number" + context + " but found " + std::string(command.end_name),
                command.end};
        }
        if (auto problem = read_number_word(command.words[k + 1], rules[k], context, values[k]))
            return problem;
    }
    // The loop has proved that each rule has its word, so rules.size() + 1 is the first surplus
    // one. With one rule, "push 1 2" has 3 words, and the message names '1' as the word before and
    // '2' as the extra.
    if (command.words.size() > rules.size() + 1) {
        const Word& extra = command.words[rules.size() + 1];
        if (rules.empty())
            return Diagnostic{"unexpected " + quoted(extra.text) + context, extra.position};
        return Diagnostic{"expected " + std::string(command.end_name) + " after " +
                              quoted(command.words[rules.size()].text) + " but found " +
                              quoted(extra.text),
                          extra.position};
    }
    return std::nullopt;
}

}  // namespace vmlab::formats
