#include "support/program_generator.h"

#include <array>
#include <climits>

namespace vmlab {

namespace {

using I = StackmachineInstruction;

int pick(std::mt19937& random, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
}
bool chance(std::mt19937& random, int percent) {
    return pick(random, 1, 100) <= percent;
}

// ---- Source texts --------------------------------------------------------------------------

constexpr int max_loop_depth = 3;

class SourceGenerator {
public:
    explicit SourceGenerator(std::mt19937& random) : random_(random) {}

    std::string program() {
        std::string text =
            "var a var b var c var d var e var f var g var h var i var j var p var q var r ";
        statements(0, text);
        return text;
    }

private:
    std::mt19937& random_;

    // A body runs to the end of the program, so nesting is a chain: some plain statements,
    // then perhaps an `if` or a loop that holds everything after it.
    void statements(int loop_depth, std::string& text) {
        for (int count = pick(random_, 0, 3); count > 0; --count)
            simple_statement(text);
        if (chance(random_, 15))
            sums(text);
        const int choice = pick(random_, 0, 9);
        if (choice < 3) {
            text += "if ";
            if (chance(random_, 50))
                comparison(text);
            else
                condition(2, text);
            text += ' ';
            statements(loop_depth, text);
        } else if (choice < 7 && loop_depth < max_loop_depth) {
            loop(loop_depth, text);
        } else if (choice < 9) {
            simple_statement(text);
        }
    }

    void loop(int loop_depth, std::string& text) {
        const std::string counter(1, "pqr"[loop_depth]);
        text += counter + " = " + std::to_string(pick(random_, 0, 4)) + " while ";
        switch (pick(random_, 0, 2)) {
            case 0: text += "< 0 " + counter; break;
            case 1: text += "not == " + counter + " 0"; break;
            default: text += "and < 0 " + counter + " true"; break;
        }
        text += ' ' + counter + " = - " + counter + " 1 ";
        statements(loop_depth + 1, text);
    }

    // Ten variables besides the loop counters, more than the registers that can hold them.
    static constexpr std::array<const char*, 10> assigned{"a", "b", "c", "d", "e",
                                                          "f", "g", "h", "i", "j"};

    std::string variable() {
        return assigned[static_cast<std::size_t>(pick(random_, 0, assigned.size() - 1))];
    }

    void simple_statement(std::string& text) {
        const int choice = pick(random_, 0, 11);
        if (choice >= 10) {
            // A truth value kept in a variable, which later tests and sums read.
            text += variable() + " = ";
            comparison(text);
        } else if (choice < 3) {
            text += "printint ";
            expression(3, text);
        } else if (choice < 6) {
            // The shapes of assignment a program's loops are made of: a variable plus or minus
            // a constant or another variable, into itself or another.
            const std::string target = variable();
            text += target + (chance(random_, 50) ? " = + " : " = - ");
            text += chance(random_, 60) ? target : variable();
            text += ' ';
            if (chance(random_, 50))
                number(text);
            else
                text += variable();
        } else {
            text += variable() + " = ";
            expression(3, text);
        }
        text += ' ';
    }

    // Values added to (or taken from) one variable one after another, now and then with an
    // assignment between them that reads or writes it or another.
    void sums(std::string& text) {
        const std::string target = variable();
        for (int count = pick(random_, 2, 5); count > 0; --count) {
            if (chance(random_, 20)) {
                simple_statement(text);
                continue;
            }
            text += target + (chance(random_, 75) ? " = + " : " = - ") + target + ' ';
            if (chance(random_, 70))
                text += variable();
            else
                number(text);
            text += ' ';
        }
    }

    // A test of a variable (now and then a loop's counter) against a constant or another
    // variable, either way round.
    void comparison(std::string& text) {
        text += chance(random_, 70) ? "< " : "== ";
        const bool constant_first = chance(random_, 50);
        if (constant_first)
            number(text);
        else
            text += tested();
        text += ' ';
        if (!constant_first && chance(random_, 50))
            number(text);
        else
            text += tested();
    }

    std::string tested() {
        return chance(random_, 20) ? std::string(1, "pqr"[pick(random_, 0, 2)]) : variable();
    }

    void number(std::string& text) {
        static constexpr std::array<int, 6> values{0, 1, 2, 7, 2147483647, 1073741824};
        text += chance(random_, 70)
                    ? std::to_string(values[static_cast<std::size_t>(pick(random_, 0, 5))])
                    : std::to_string(pick(random_, 0, INT_MAX));
    }

    void expression(int depth, std::string& text) {
        static constexpr std::array<const char*, 4> others{"p", "q", "r", "z"};
        const int choice = depth <= 0 ? pick(random_, 0, 1) : pick(random_, 0, 5);
        switch (choice) {
            case 0: number(text); break;
            case 1:
                text += chance(random_, 70)
                            ? variable()
                            : std::string(others[static_cast<std::size_t>(pick(random_, 0, 3))]);
                break;
            case 2:
            case 3:
                text += choice == 2 ? "+ " : "- ";
                expression(depth - 1, text);
                text += ' ';
                expression(depth - 1, text);
                break;
            default: condition(depth - 1, text); break;
        }
    }

    void condition(int depth, std::string& text) {
        const int choice = depth <= 0 ? pick(random_, 0, 1) : pick(random_, 0, 6);
        switch (choice) {
            case 0: text += "true"; break;
            case 1: text += "false"; break;
            case 2:
            case 3:
                text += choice == 2 ? "< " : "== ";
                expression(depth - 1, text);
                text += ' ';
                expression(depth - 1, text);
                break;
            case 4:
            case 5:
                text += choice == 4 ? "and " : "or ";
                condition(depth - 1, text);
                text += ' ';
                condition(depth - 1, text);
                break;
            default:
                text += "not ";
                condition(depth - 1, text);
                break;
        }
    }
};

// ---- Listings ------------------------------------------------------------------------------

int interesting_value(std::mt19937& random) {
    static constexpr std::array<int, 12> values{0,       1,       2,        3,         5, -1,
                                                INT_MAX, INT_MIN, 99999999, 100000000, 7, 4};
    return chance(random, 85) ? values[static_cast<std::size_t>(pick(random, 0, 11))]
                              : static_cast<int>(random());
}

int address(std::mt19937& random) {
    return chance(random, 90) ? pick(random, 0, 5) : interesting_value(random);
}

int target(std::mt19937& random) {
    return chance(random, 90) ? pick(random, 0, 50) : pick(random, -3, 60);
}

// Appends one chunk: an instruction or one of the code generator's sequences, and notes the
// indices inside a sequence, where a jump from outside must keep it from being fused.
void chunk(std::mt19937& random, std::vector<I>& code, std::vector<int>& inner) {
    const int here = static_cast<int>(code.size());
    switch (pick(random, 0, 9)) {
        case 0:
        case 1: {
            const auto type = static_cast<I::Type>(pick(random, 0, 14));
            code.emplace_back(type, type == I::Push ? interesting_value(random) : target(random));
            break;
        }
        case 2: code.insert(code.end(), {{I::Push, address(random)}, I(I::Load)}); break;
        case 3: code.insert(code.end(), {{I::Push, address(random)}, I(I::Store)}); break;
        case 4:
            code.insert(code.end(), {{I::Push, interesting_value(random)},
                                     I(chance(random, 50) ? I::Add : I::Sub)});
            break;
        case 5:
        case 6: {
            // `<` after none, one or both of its operands (a constant or a variable), then
            // mostly the `jumpleq` that consumes it.
            for (int operands = pick(random, 0, 2); operands > 0; --operands) {
                if (chance(random, 50)) {
                    code.emplace_back(I::Push, interesting_value(random));
                } else {
                    code.insert(code.end(), {{I::Push, address(random)}, I(I::Load)});
                }
            }
            const int sub = static_cast<int>(code.size());
            code.insert(
                code.end(),
                {I(I::Sub), {I::Jumpleq, sub + 4}, {I::Push, 1}, {I::Jump, sub + 5}, {I::Push, 0}});
            if (chance(random, 70))
                code.emplace_back(I::Jumpleq, target(random));
            break;
        }
        case 7: {
            const int cell = address(random);
            code.insert(code.end(), {{I::Push, cell},
                                     I(I::Load),
                                     {I::Push, interesting_value(random)},
                                     I(I::Sub),
                                     {I::Push, cell},
                                     I(I::Store)});
            break;
        }
        case 8: code.emplace_back(chance(random, 50) ? I::Jump : I::Jumpleq, target(random)); break;
        default: code.emplace_back(I::Push, interesting_value(random)); break;
    }
    for (int index = here + 1; index < static_cast<int>(code.size()); ++index) {
        inner.push_back(index);
    }
}

}  // namespace

std::string generate_source(std::mt19937& random) {
    return SourceGenerator(random).program();
}

// The stack depth before each instruction on the way straight through, -1 once an underflow
// would stop the run. A jump to an index with the depth at the jump keeps the depth of every
// instruction the same on all paths, which the fast engine's translation needs.
std::vector<int> straight_depths(const std::vector<I>& code) {
    std::vector<int> depths;
    int depth = 0;
    for (const I& instruction : code) {
        depths.push_back(depth);
        if (depth < 0)
            continue;
        const auto* info = stackmachine_op_info(instruction.type);
        if (info == nullptr || info->pops > depth) {
            const bool silent = instruction.type == I::Copy || instruction.type == I::Over ||
                                instruction.type == I::Swap || info == nullptr;
            depth = silent ? depth : -1;
        } else {
            depth += info->pushes - info->pops;
        }
    }
    depths.push_back(depth);
    return depths;
}

std::vector<StackmachineInstruction> generate_listing(std::mt19937& random) {
    std::vector<I> code;
    std::vector<int> inner;
    for (int count = pick(random, 1, 12); count > 0; --count)
        chunk(random, code, inner);
    // Now and then jumps into the middle of a sequence, mostly to an index reached with the
    // same depth, or anywhere.
    for (int count = chance(random, 50) ? pick(random, 1, 2) : 0; count > 0; --count) {
        const std::vector<int> depths = straight_depths(code);
        const int depth = depths.back();
        std::vector<int> fitting;
        for (int index : inner) {
            if (depths[static_cast<std::size_t>(index)] == depth)
                fitting.push_back(index);
        }
        const std::vector<int>& choices = chance(random, 80) && !fitting.empty() ? fitting : inner;
        const int target = !choices.empty() && chance(random, 90)
                               ? choices[static_cast<std::size_t>(
                                     pick(random, 0, static_cast<int>(choices.size()) - 1))]
                               : pick(random, 0, static_cast<int>(code.size()));
        if (chance(random, 50)) {
            code.emplace_back(I::Jump, target);
        } else {
            code.insert(code.end(), {{I::Push, pick(random, -1, 1)}, {I::Jumpleq, target}});
        }
    }
    return code;
}

}  // namespace vmlab
