/*
 * Recognises fixed instruction sequences in a stack machine program: a choice between two
 * constants, a variable read, simple assignments, a less-than and an equality. The matchers only
 * read the program and work on resolved code, where a jump holds an instruction index, while
 * select builds the labelled form of the choice. The larger shapes are put together from the
 * smaller matchers. Equalities also need the stack depth before each instruction and the number of
 * jumps landing on it, both indexed like the program.
 */
#include "vm/stackmachine/code_shapes.h"

#include <optional>

#include "vm/common/memory_block.h"

namespace vmlab::code_shapes {

namespace {

using I = StackmachineInstruction;

// Tried splits of an equality's operand code between its two operands: a split must leave one
// value on each side in both copies, which the code generator's code allows at a handful of
// places at most; the cap keeps a listing made to have many linear in its length.
constexpr int most_splits = 8;

// Two stretches of equal length, each running from its start up to but not including start +
// length.
struct Span {
    std::size_t first;  // the first copy
    std::size_t second;
    std::size_t length;
};

// Finds equalities compiled as two opposite less-than tests, so the code of both operands occurs
// twice. It keeps references to its three inputs, which must outlive it.
class Finder {
public:
    Finder(const Program& program, const std::vector<std::int64_t>& depths,
           const std::vector<int>& references)
        : program_(program), depths_(depths), references_(references) {}

    std::vector<Equality> all() {
        std::vector<Equality> found;
        // Each Sub is tried as the first of the pair. The second one cannot match again: its
        // jumpleq goes only 12 ahead, and at() asks for at least 24. Results come in program order
        // without duplicates.
        for (std::size_t sub = 0; sub < program_.size(); ++sub) {
            if (program_[sub].type == I::Sub) {
                if (auto equality = at(sub))
                    found.push_back(*equality);
            }
        }
        return found;
    }

private:
    const Program& program_;
    const std::vector<std::int64_t>& depths_;
    const std::vector<int>& references_;
    std::vector<int> inner_;  // jumps of a span landing on each of its indices (scratch)

    // False past the end, so callers may probe any index without a size check of their own.
    bool is(std::size_t index, I::Type type) const {
        return index < program_.size() && program_[index].type == type;
    }
    bool is(std::size_t index, I::Type type, std::int64_t operand) const {
        return is(index, type) && program_[index].opt_data == operand;
    }
    int references(std::size_t index) const {
        return index < references_.size() ? references_[index] : 0;
    }
    // Outside the table the depth is -1, which the callers refuse as a base.
    std::int64_t depth(std::size_t index) const {
        return index < depths_.size() ? depths_[index] : -1;
    }

    // The two comparisons' tail after `sub`: select 1 0, select 0 1, a jumpleq; with only the
    // selects' own jumps landing inside. Returns the jumpleq's target, -1 when it is not there.
    std::int64_t comparison_tail(std::size_t sub) const {
        if (!is_select(program_, sub + 1, 1, 0) || !is_select(program_, sub + 5, 0, 1) ||
            !is(sub + 9, I::Jumpleq))
            return -1;
        // The first select's jumps land on sub+4 and sub+5, the second's on sub+8 and sub+9. Any
        // other landing would let control enter with a different stack.
        static constexpr int landing[] = {0, 0, 0, 1, 1, 0, 0, 1, 1};  // sub+1 .. sub+9
        for (std::size_t at = 0; at < 9; ++at) {
            if (references(sub + 1 + at) != landing[at])
                return -1;
        }
        return program_[sub + 9].opt_data;
    }

    // Layout: right, left, sub, tail, left, right, sub, tail, push 1, jump end, push 0. Each tail
    // jumps to the push 0 when its difference is positive, so 1 remains only when neither operand
    // is the greater. With right 7 and left 5 the first difference is 2, the selects give 1 and
    // then 0, and the jumpleq is taken.
    std::optional<Equality> at(std::size_t sub) {
        const std::int64_t false_at = comparison_tail(sub);
        // F is 12 past the second sub, which at least two operand instructions follow.
        if (false_at < static_cast<std::int64_t>(sub) + 10 + 2 + 12)
            return std::nullopt;
        // The smallest case has one push per operand: sub at 2, second sub at 14, F at 26 and end
        // at 27.
        const auto second_sub = static_cast<std::size_t>(false_at - 12);
        const std::size_t end = second_sub + 13;
        if (end > program_.size() || !is(second_sub, I::Sub) ||
            comparison_tail(second_sub) != false_at || !is(second_sub + 10, I::Push, 1) ||
            !is(second_sub + 11, I::Jump, static_cast<std::int64_t>(end)) ||
            !is(second_sub + 12, I::Push, 0) || references(second_sub + 10) != 0 ||
            references(second_sub + 11) != 0 || references(second_sub + 12) != 2)
            return std::nullopt;
        // Length of both operands together, measured in the second copy. The first copy is just as
        // long and ends at sub, so it must not reach below index 0.
        const std::size_t operands = second_sub - (sub + 10);
        if (operands > sub)
            return std::nullopt;
        const std::size_t start = sub - operands;
        const std::int64_t base = depth(start);
        if (base < 0 || depth(sub) != base + 2)
            return std::nullopt;
        // right | left in the first copy, left | right in the second.
        int tried = 0;
        // Only splits that pass the depth test count towards the cap. For two variables (push,
        // load each) lengths 1 and 3 fail it, as one side would already hold two values, and
        // length 2 is tried. When the cap is reached the equality is simply not reported.
        for (std::size_t left_length = 1; left_length < operands && tried < most_splits;
             ++left_length) {
            const std::size_t right_length = operands - left_length;
            const std::size_t left = start + right_length;
            if (depth(left) != base + 1 || depth(sub + 10 + left_length) != base + 1)
                continue;
            ++tried;
            if (operand({start, sub + 10 + left_length, right_length}, base, false) &&
                operand({left, sub + 10, left_length}, base + 1, true))
                return Equality{static_cast<int>(start), static_cast<int>(left),
                                static_cast<int>(sub), static_cast<int>(end)};
        }
        return std::nullopt;
    }

    // One operand's code, both copies: pure, one value, its jumps within itself, only its own
    // jumps landing inside it, and the second copy the first again. The end of each copy is
    // checked with it (what lands there from inside); the start of the second copy of the
    // left operand, which follows the first comparison's jumpleq, only falls in.
    bool operand(Span span, std::int64_t base, bool left) {
        // One entry more than the span is long, since a jump may land just behind the operand.
        inner_.assign(span.length + 1, 0);
        for (std::size_t at = 0; at < span.length; ++at) {
            const I& instruction = program_[span.first + at];
            const std::int64_t before = depth(span.first + at);
            int pops = 0;
            switch (instruction.type) {
                case I::Push: break;
                case I::Load: pops = 1; break;
                case I::Add:
                case I::Sub: pops = 2; break;
                case I::Jump:
                case I::Jumpleq: {
                    pops = instruction.type == I::Jumpleq ? 1 : 0;
                    // Relative to the span's start. Only forward jumps up to the span's end pass,
                    // so the operand cannot loop or leave its own code.
                    const std::int64_t to = static_cast<std::int64_t>(instruction.opt_data) -
                                            static_cast<std::int64_t>(span.first);
                    if (to <= static_cast<std::int64_t>(at) ||
                        to > static_cast<std::int64_t>(span.length))
                        return false;
                    ++inner_[static_cast<std::size_t>(to)];
                    break;
                }
                // Whatever is not listed, a store for example, is refused, because it could have
                // an effect beyond the one value.
                default: return false;
            }
            // An operand may not pop below its base. For the left operand the base is one higher,
            // which protects the right operand's value beneath it.
            if (before < 0 || before - pops < base)
                return false;
            const I& copy = program_[span.second + at];
            if (copy.type != instruction.type)
                return false;
            const bool jump = instruction.type == I::Jump || instruction.type == I::Jumpleq;
            // Jump targets are absolute, so they must differ by the distance between the copies:
            // with copies at 10 and 30, a jump to 13 must read 33 in the second. Other operands
            // must be equal.
            const std::int64_t shift = jump ? static_cast<std::int64_t>(span.second) -
                                                  static_cast<std::int64_t>(span.first)
                                            : 0;
            if (static_cast<std::int64_t>(copy.opt_data) !=
                static_cast<std::int64_t>(instruction.opt_data) + shift)
                return false;
        }
        if (depth(span.first + span.length) != base + 1)
            return false;
        // Offset 0 is left out: a jump to the start of the whole equality is allowed, and the
        // other starts are covered by the end of the operand before them or by the check below.
        for (std::size_t at = 1; at <= span.length; ++at) {
            if (references(span.first + at) != inner_[at] ||
                references(span.second + at) != inner_[at])
                return false;
        }
        return !left || references(span.second) == 0;
    }
};

}  // namespace

// The jumpleq pops the tested value: above 0 leaves if_true on the stack, 0 or less leaves
// if_false.
std::array<StackmachineInstruction, 6> select(int false_label, int end_label, int if_true,
                                              int if_false) {
    return {I(I::Jumpleq, false_label),    I(I::Push, if_true),  I(I::Jump, end_label),
            I(I::JumpTarget, false_label), I(I::Push, if_false), I(I::JumpTarget, end_label)};
}

// Matches select's sequence without its two JumpTarget markers: at index 10 the jumpleq goes to 13
// and the jump to 14. Jumps from elsewhere into the sequence are not looked at; callers that care
// check the reference counts.
bool is_select(const Program& program, std::size_t index, int if_true, int if_false) {
    if (index + resolved_select > program.size())
        return false;
    const auto target = static_cast<std::int64_t>(index);
    const I* at = &program[index];
    return at[0].type == I::Jumpleq && at[0].opt_data == target + 3 && at[1].type == I::Push &&
           at[1].opt_data == if_true && at[2].type == I::Jump && at[2].opt_data == target + 4 &&
           at[3].type == I::Push && at[3].opt_data == if_false;
}

bool is_variable(const Program& program, std::size_t index, int memory_cells) {
    return index + 2 <= program.size() && program[index].type == I::Push &&
           address_in_memory(program[index].opt_data, memory_cells) &&
           program[index + 1].type == I::Load;
}

// The value to store must already lie on the stack, as the address is pushed last.
bool is_assignment(const Program& program, std::size_t index, int memory_cells) {
    return index + 2 <= program.size() && program[index].type == I::Push &&
           address_in_memory(program[index].opt_data, memory_cells) &&
           program[index + 1].type == I::Store;
}

// Recognises a whole assignment from its first push; the last field of the result is the number of
// instructions covered. Jumps into the middle are not examined here.
std::optional<Assignment> assignment_at(const Program& program, std::size_t index,
                                        int memory_cells) {
    const auto is = [&](std::size_t at, I::Type type) {
        return at < program.size() && program[at].type == type;
    };
    const auto operand = [&](std::size_t at) { return program[at].opt_data; };
    if (is(index, I::Push) && is_assignment(program, index + 1, memory_cells))
        return Assignment{Assignment::constant, operand(index + 1), operand(index), 0, 3};
    if (!is_variable(program, index, memory_cells))
        return std::nullopt;
    const int source = operand(index);
    // A plain copy is reported as the source plus the constant 0.
    if (is_assignment(program, index + 2, memory_cells))
        return Assignment{Assignment::variable_plus_constant, operand(index + 2), source, 0, 4};
    const bool add_or_sub_at_3 = is(index + 3, I::Add) || is(index + 3, I::Sub);
    if (is(index + 2, I::Push) && add_or_sub_at_3 &&
        is_assignment(program, index + 4, memory_cells)) {
        const int value = operand(index + 2);
        // Subtracting 3 becomes adding -3. The negation is done unsigned because the smallest int
        // has no positive counterpart; it wraps to itself, which gives the same sum modulo 2^32.
        const int added =
            is(index + 3, I::Add) ? value : static_cast<int>(0u - static_cast<unsigned>(value));
        return Assignment{Assignment::variable_plus_constant, operand(index + 4), source, added, 6};
    }
    const bool add_or_sub_at_4 = is(index + 4, I::Add) || is(index + 4, I::Sub);
    if (is_variable(program, index + 2, memory_cells) && add_or_sub_at_4 &&
        is_assignment(program, index + 5, memory_cells)) {
        return Assignment{is(index + 4, I::Add) ? Assignment::variable_plus_variable
                                                : Assignment::variable_minus_variable,
                          operand(index + 5), source, operand(index + 2), 7};
    }
    return std::nullopt;
}

// Leaves 1 when the value pushed first is greater than the top, else 0: 7 and 5 give 2 and so 1, 5
// and 7 give -2 and so 0.
bool is_less(const Program& program, std::size_t index, const std::vector<int>& references) {
    if (index >= program.size() || program[index].type != I::Sub ||
        !is_select(program, index + 1, 1, 0))
        return false;
    // Only index + 4, the push of 0, may be landed on, once, by the select's own jumpleq. The Sub
    // itself is not checked, so a jump may lead to it.
    for (std::size_t at = index + 1; at < index + resolved_less; ++at) {
        if (at < references.size() && references[at] != (at == index + 4 ? 1 : 0))
            return false;
    }
    return true;
}

std::vector<Equality> find_equalities(const Program& program,
                                      const std::vector<std::int64_t>& depths,
                                      const std::vector<int>& references) {
    return Finder(program, depths, references).all();
}

}  // namespace vmlab::code_shapes
