// The native tier's target for the processor the tests run on (x86-64, or AArch64 under qemu),
// driven through the target interface alone: every primitive on every kind of operand, aliased
// operands, constants that need more than one instruction, cells and frame slots past a short
// displacement, bounds, the calling convention at print() and the step count of counted code,
// each against what the primitive must compute.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vm/common/memory_block.h"
#include "vm/jit/target/target.h"

namespace vmlab {
namespace {

#if VMLAB_HAVE_JIT_TARGET

// execute() pads the stack to this size, so a body may use stack homes 0 to 31 and no others.
constexpr int stack_slots = 32;
constexpr int frame_slots = 6000;  // the last ones lie past a load's short displacement

// Where a value lives in a test: a location of each kind the target handles.
struct Place {
    const char* name;
    enum class Kind { low_reg, high_reg, reg2, frame, far_frame, cell, far_cell, imm } kind;
    // Read only for Kind::imm; check_everywhere fills it in on its own copies of the table
    // entries.
    std::int32_t imm = 0;
};

// Equal places give equal operands, which is how the tests get aliased ones. The high register is
// the last one available to uncounted code, so it is valid only in a body compiled with counted
// left false.
Operand operand_of(const Place& place, const Target& target) {
    switch (place.kind) {
        case Place::Kind::low_reg: return Operand::reg(0);
        case Place::Kind::high_reg: return Operand::reg(target.registers(false) - 1);
        case Place::Kind::reg2: return Operand::reg(2);
        case Place::Kind::frame: return Operand::frame(1);
        case Place::Kind::far_frame: return Operand::frame(frame_slots - 1);
        case Place::Kind::cell: return Operand::cell(3);
        case Place::Kind::far_cell: return Operand::cell(machine_memory_cells - 1);
        case Place::Kind::imm: return Operand::imm(place.imm);
    }
    return {};
}

struct Printed {
    std::vector<int> values;
    // Print indices start at 0, so -1 matches none and every print succeeds.
    int fail_at = -1;  // the print of this index fails
};

// The context's print routine; a nonzero result reports failure. The value is recorded before the
// test, so a print that fails is still in the list: with fail_at 1, two values are kept.
int print_into(void* printer, int value) {
    auto& printed = *static_cast<Printed*>(printer);
    printed.values.push_back(value);
    return static_cast<int>(printed.values.size()) - 1 == printed.fail_at ? 1 : 0;
}

// Places that a and b are drawn from, in all 49 pairs.
const Place sources[] = {
    {"low reg", Place::Kind::low_reg}, {"high reg", Place::Kind::high_reg},
    {"frame", Place::Kind::frame},     {"far frame", Place::Kind::far_frame},
    {"cell", Place::Kind::cell},       {"far cell", Place::Kind::far_cell},
    {"imm", Place::Kind::imm},
};
// A constant cannot be written to. With 4 destinations, 49 source pairs and 64 value pairs, one
// call of check_everywhere makes 12544 runs.
const Place destinations[] = {
    {"low reg", Place::Kind::low_reg},
    {"high reg", Place::Kind::high_reg},
    {"far frame", Place::Kind::far_frame},
    {"far cell", Place::Kind::far_cell},
};

// Labels failure messages. A new condition needs an entry here, in holds() and in all_conds.
std::string cond_text(Cond cond) {
    switch (cond) {
        case Cond::not_positive: return "not_positive";
        case Cond::positive: return "positive";
        case Cond::lt: return "lt";
        case Cond::le: return "le";
        case Cond::gt: return "gt";
        case Cond::ge: return "ge";
        case Cond::eq: return "eq";
        case Cond::ne: return "ne";
    }
    return "?";
}

// What a run of compiled code left behind.
struct Outcome {
    // Results are read from this context's plain fields and from the two members below; its
    // pointers only served the run.
    JitContext context{};
    std::vector<int> stack;
    Printed printed;
};

class TargetTest : public ::testing::Test {
protected:
    // One block for the whole test: a cell written by one run keeps its value for the next, so a
    // body must set the cells its result depends on.
    memory_block memory_;

    // begin, body, finish is the order a target needs. The target is gone when this returns, so
    // labels are good only inside the body, while the finished code lives on with its own object.
    // The result can be null, which callers check before running it.
    static std::unique_ptr<JitCode> compile(const std::function<void(Target&)>& body,
                                            bool counted = false) {
        std::unique_ptr<Target> target = make_host_target();
        target->begin(frame_slots, counted);
        body(*target);
        return target->finish();
    }

    Outcome execute(const JitCode& code, std::vector<int> stack, std::uint64_t steps = 0,
                    int fail_at = -1) {
        Outcome outcome;
        // Fills the missing slots with 0. The size must be settled before the context takes the
        // pointer below, since growing the vector could move its buffer.
        stack.resize(stack_slots);
        outcome.stack = std::move(stack);
        outcome.printed.fail_at = fail_at;
        outcome.context.memory = memory_.data();
        outcome.context.stack = outcome.stack.data();
        outcome.context.printer = &outcome.printed;
        outcome.context.print = print_into;
        // Preset so that the code's exit has to write the end a test expects.
        outcome.context.end = -1;
        outcome.context.steps = steps;
        code.run(outcome.context);
        return outcome;
    }

    // Runs `operation` for every kind of `to`, `a` and `b` and every pair of values: a value in
    // a register or memory comes in through a stack home, so that one body serves every value,
    // and a constant is built into the code. Where a and b share a place, both read b's value.
    template <typename Operation, typename Expected>
    void check_everywhere(const std::string& name, const Operation& operation,
                          const Expected& expected) {
        // A value from a register or memory varies between runs of one body, while a constant
        // needs a new body for each value. Both ways give 64 value pairs for each pair of places:
        // two registers take 1 compilation and 64 runs, two constants take 64 compilations of one
        // run each.
        for (const Place& to_place : destinations) {
            for (const Place& a_place : sources) {
                for (const Place& b_place : sources) {
                    const bool a_imm = a_place.kind == Place::Kind::imm;
                    const bool b_imm = b_place.kind == Place::Kind::imm;
                    // Equal kinds mean the same location. Two constants are left out, because each
                    // is built into the code by itself.
                    const bool shared = a_place.kind == b_place.kind && !a_imm;
                    for (const std::int32_t a_constant : a_imm ? all_values : one_value) {
                        for (const std::int32_t b_constant : b_imm ? all_values : one_value) {
                            Place a_at = a_place;
                            Place b_at = b_place;
                            a_at.imm = a_constant;
                            b_at.imm = b_constant;
                            const auto code = compile([&](Target& target) {
                                const Operand a = operand_of(a_at, target);
                                const Operand b = operand_of(b_at, target);
                                const Operand to = operand_of(to_place, target);
                                // a is filled before b, so where they share a location b's value
                                // overwrites a's and both operands read it. The expected value
                                // below depends on this order.
                                if (!a.is_imm())
                                    target.move(a, Operand::stack(0));
                                if (!b.is_imm())
                                    target.move(b, Operand::stack(1));
                                operation(target, to, a, b);
                                // The result leaves through a third home, away from the two
                                // inputs.
                                target.move(Operand::stack(2), to);
                                // The counter 7 and the depth 3 are arbitrary but not 0, so the
                                // checks after the run show that the exit wrote them.
                                target.exit({7, JitEnd::halted, 3});
                            });
                            ASSERT_NE(code, nullptr) << name;
                            // Mirrors the loops above: an operand that varied at compile time is
                            // run once, and the other kind takes every value now.
                            for (const std::int32_t a_run : a_imm ? one_value : all_values) {
                                for (const std::int32_t b_run : b_imm ? one_value : all_values) {
                                    const std::int32_t b_value = b_imm ? b_constant : b_run;
                                    const std::int32_t a_value = a_imm    ? a_constant
                                                                 : shared ? b_value
                                                                          : a_run;
                                    const Outcome outcome = execute(*code, {a_run, b_run});
                                    // A failed assertion leaves only this function, so a test with
                                    // several calls goes on to the next one.
                                    ASSERT_EQ(outcome.stack[2], expected(a_value, b_value))
                                        << name << " to " << to_place.name << ", a " << a_place.name
                                        << " = " << a_value << ", b " << b_place.name << " = "
                                        << b_value;
                                    ASSERT_EQ(outcome.context.counter, 7);
                                    ASSERT_EQ(outcome.context.end,
                                              static_cast<int>(JitEnd::halted));
                                    ASSERT_EQ(outcome.context.depth, 3);
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    static const std::vector<std::int32_t> all_values;
    // Makes a loop turn once for an operand that does not vary there. Its value is not used: a
    // place other than a constant ignores imm, and a constant ignores its stack home.
    static const std::vector<std::int32_t> one_value;
};

// Values where wrapping, the sign and the reach of an immediate show.
const std::vector<std::int32_t> TargetTest::all_values = {0,     1,          -1,      4096,
                                                          -4096, 0x12345678, INT_MAX, INT_MIN};
const std::vector<std::int32_t> TargetTest::one_value = {0};

// Reduces modulo 2^32 by way of the unsigned type: INT_MAX + 1 = 2147483648 becomes INT_MIN.
// Callers work in 64 bits first, since overflow of a signed int is undefined.
std::int32_t wrap(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// The model for the compares. The first two conditions look at the sign of the wrapped difference,
// the others at the values themselves, and the two can disagree: for a = INT_MIN and b = 1 the
// difference wraps to INT_MAX, so positive holds although a < b.
bool holds(Cond cond, std::int32_t a, std::int32_t b) {
    const std::int32_t difference = wrap(std::int64_t{a} - b);
    switch (cond) {
        case Cond::not_positive: return difference <= 0;
        case Cond::positive: return difference > 0;
        case Cond::lt: return a < b;
        case Cond::le: return a <= b;
        case Cond::gt: return a > b;
        case Cond::ge: return a >= b;
        case Cond::eq: return a == b;
        case Cond::ne: return a != b;
    }
    return false;
}

const Cond all_conds[] = {Cond::not_positive, Cond::positive, Cond::lt, Cond::le,
                          Cond::gt,           Cond::ge,       Cond::eq, Cond::ne};

TEST_F(TargetTest, AddAndSubtractWrapOnEveryKindOfOperand) {
    // The sum is formed in 64 bits and then wrapped, so the expected value does not rely on the
    // arithmetic under test.
    check_everywhere(
        "add", [](Target& t, Operand to, Operand a, Operand b) { t.add(to, a, b); },
        [](std::int32_t a, std::int32_t b) { return wrap(std::int64_t{a} + b); });
    check_everywhere(
        "sub", [](Target& t, Operand to, Operand a, Operand b) { t.sub(to, a, b); },
        [](std::int32_t a, std::int32_t b) { return wrap(std::int64_t{a} - b); });
    // A move is the same check with b ignored.
    check_everywhere(
        "move", [](Target& t, Operand to, Operand a, Operand) { t.move(to, a); },
        [](std::int32_t a, std::int32_t) { return a; });
}

TEST_F(TargetTest, EveryConditionBranchesSetsAndSelectsAsItHolds) {
    for (const Cond cond : all_conds) {
        const std::string name = cond_text(cond);
        check_everywhere(
            "branch." + name,
            [cond](Target& t, Operand to, Operand a, Operand b) {
                // Both labels are made before they are bound, so the branch and the jump go
                // forward to places not yet known.
                const Target::Label taken = t.new_label();
                const Target::Label join = t.new_label();
                t.branch(cond, a, b, taken);
                // Reached only when the condition does not hold. The destination may share a's or
                // b's location, so it is written only after the branch has read them.
                t.move(to, Operand::imm(20));
                t.jump(join);
                t.bind(taken);
                t.move(to, Operand::imm(10));
                t.bind(join);
            },
            [cond](std::int32_t a, std::int32_t b) { return holds(cond, a, b) ? 10 : 20; });
        check_everywhere(
            "set." + name,
            [cond](Target& t, Operand to, Operand a, Operand b) { t.set(to, cond, a, b); },
            [cond](std::int32_t a, std::int32_t b) { return holds(cond, a, b) ? 1 : 0; });
        // The chosen values in places of their own, a constant that takes two instructions
        // among them.
        check_everywhere(
            "select." + name,
            [cond](Target& t, Operand to, Operand a, Operand b) {
                // Frame slot 2 is in neither table of places, so filling it cannot disturb a or b.
                t.move(Operand::frame(2), Operand::imm(-77));
                t.select(to, cond, a, b, Operand::imm(0x7abc1234), Operand::frame(2));
            },
            [cond](std::int32_t a, std::int32_t b) {
                return holds(cond, a, b) ? 0x7abc1234 : -77;
            });
    }
}

// A compare's operands may be the destination and the chosen values may be registers.
TEST_F(TargetTest, SelectReadsEveryOperandBeforeItWrites) {
    const auto code = compile([](Target& t) {
        const Operand r0 = Operand::reg(0);
        const Operand r1 = Operand::reg(1);
        t.move(r0, Operand::stack(0));
        t.move(r1, Operand::stack(1));
        // With 9 and 3 the compare fails and r0 must stay 9. Code that first moved r1 into r0
        // would lose the 9 and compare 3 with itself.
        t.select(r0, Cond::lt, r0, r1, r1, r0);  // the larger of the two, into r0
        t.move(Operand::stack(2), r0);
        t.exit({0, JitEnd::ran_out, 3});
    });
    ASSERT_NE(code, nullptr);
    // The last pair shows a compare that trusts the sign of the difference: INT_MIN - INT_MAX
    // wraps to 1, which would make INT_MIN look the larger.
    for (const auto& [a, b] : {std::pair{3, 9}, {9, 3}, {-5, -5}, {INT_MIN, INT_MAX}})
        EXPECT_EQ(execute(*code, {a, b}).stack[2], std::max(a, b)) << a << ", " << b;
}

TEST_F(TargetTest, LoadsAndStoresCheckTheAddressAgainstTheMemory) {
    const auto code = compile([](Target& t) {
        const Target::Label fault = t.new_label();
        t.move(Operand::reg(0), Operand::stack(0));  // the address
        t.move(Operand::reg(1), Operand::stack(1));  // the value
        t.store(Operand::reg(0), Operand::reg(1), fault);
        // Goes to a far frame slot, so the loaded value has to pass through a register the
        // primitive finds for itself.
        t.load(Operand::frame(frame_slots - 1), Operand::reg(0), fault);
        t.move(Operand::stack(2), Operand::frame(frame_slots - 1));
        // Counter 1 marks the normal way out and 2 the fault, here and in the second body.
        t.exit({1, JitEnd::halted, 3});
        t.bind(fault);
        t.exit({2, JitEnd::memory_fault, 0});
    });
    ASSERT_NE(code, nullptr);
    // The stored value is -address - 1, which is -1 for address 0 and differs for each address, so
    // neither zeroed memory nor a cell left by an earlier round can pass for it.
    for (const int address : {0, 5, 4096, machine_memory_cells - 1}) {
        const Outcome outcome = execute(*code, {address, -address - 1});
        EXPECT_EQ(outcome.context.end, static_cast<int>(JitEnd::halted)) << address;
        EXPECT_EQ(outcome.stack[2], -address - 1) << address;
        // Looks at the block directly: a store and a load that were wrong in the same way would
        // still agree with each other.
        EXPECT_EQ(memory_.read(address), -address - 1) << address;
    }
    // The bound has two sides: -1 and INT_MIN lie below it, and machine_memory_cells is the first
    // address above.
    for (const int address : {-1, machine_memory_cells, INT_MIN, INT_MAX}) {
        const Outcome outcome = execute(*code, {address, 1});
        EXPECT_EQ(outcome.context.end, static_cast<int>(JitEnd::memory_fault)) << address;
        EXPECT_EQ(outcome.context.counter, 2) << address;
    }
    // Addresses and values from constants and memory, the far end of memory included.
    const auto constants = compile([](Target& t) {
        const Target::Label fault = t.new_label();
        t.move(Operand::frame(3), Operand::imm(machine_memory_cells - 2));
        t.store(Operand::frame(3), Operand::imm(-123456789), fault);
        t.load(Operand::reg(4), Operand::imm(machine_memory_cells - 2), fault);
        t.move(Operand::stack(0), Operand::reg(4));
        // Reads the cell as an operand, without a checked address, to show that both ways name the
        // same memory.
        t.move(Operand::stack(1), Operand::cell(machine_memory_cells - 2));
        // This constant address lies one past the end. The fault must come when the code runs,
        // after the two moves above, so their results are still found on the stack.
        t.store(Operand::imm(machine_memory_cells), Operand::imm(1), fault);
        t.exit({1, JitEnd::halted, 2});
        t.bind(fault);
        t.exit({2, JitEnd::memory_fault, 2});
    });
    ASSERT_NE(constants, nullptr);
    const Outcome outcome = execute(*constants, {});
    EXPECT_EQ(outcome.context.end, static_cast<int>(JitEnd::memory_fault));
    EXPECT_EQ(outcome.stack[0], -123456789);
    EXPECT_EQ(outcome.stack[1], -123456789);
}

// print() calls the routine under the host's convention: the registers it preserves come back,
// and a failed print goes on to its label.
TEST_F(TargetTest, PrintCallsTheRoutineAndKeepsThePreservedRegisters) {
    // Filled while compile() runs the body, so it is complete before the code is executed.
    std::vector<int> kept;
    const auto code = compile([&kept](Target& t) {
        const Target::Label failed = t.new_label();
        const int count = t.registers(false);
        for (int reg = 0; reg < count; ++reg) {
            // A different value in each register, so one restored from the wrong place shows.
            t.move(Operand::reg(reg), Operand::imm(1000 + reg));
            if (t.preserved_by_call(reg))
                kept.push_back(reg);
        }
        // The fallback to register 0 only keeps back() from being called on an empty list; the
        // assertion after compile() then reports that case.
        t.print(Operand::reg(kept.empty() ? 0 : kept.back()), failed);
        t.print(Operand::imm(-5), failed);
        t.move(Operand::frame(frame_slots - 1), Operand::imm(0x55667788));
        // The third source of a printed value, after a register and a constant. The preserved
        // registers must outlast all three calls.
        t.print(Operand::frame(frame_slots - 1), failed);
        for (std::size_t k = 0; k < kept.size() && k < stack_slots; ++k)
            t.move(Operand::stack(static_cast<int>(k)), Operand::reg(kept[k]));
        t.exit({1, JitEnd::halted, 0});
        t.bind(failed);
        t.exit({2, JitEnd::ran_out, 0});
    });
    ASSERT_NE(code, nullptr);
    // An empty list would let the loop over the registers pass without checking one.
    ASSERT_FALSE(kept.empty());
    const Outcome outcome = execute(*code, {});
    EXPECT_EQ(outcome.context.end, static_cast<int>(JitEnd::halted));
    ASSERT_EQ(outcome.printed.values.size(), 3u);
    EXPECT_EQ(outcome.printed.values[0], 1000 + kept.back());
    EXPECT_EQ(outcome.printed.values[1], -5);
    EXPECT_EQ(outcome.printed.values[2], 0x55667788);
    for (std::size_t k = 0; k < kept.size() && k < stack_slots; ++k)
        EXPECT_EQ(outcome.stack[k], 1000 + kept[k]) << "register " << kept[k];
    // The print of index 1 fails, so control goes to the label and the third print is not made.
    // Two values remain, the failing one included.
    const Outcome failing = execute(*code, {}, 0, 1);
    EXPECT_EQ(failing.context.end, static_cast<int>(JitEnd::ran_out));
    EXPECT_EQ(failing.context.counter, 2);
    EXPECT_EQ(failing.printed.values.size(), 2u);
}

// Counted code takes its steps from the count, settles with the count untouched when too few
// are left, and writes the count back at every exit.
TEST_F(TargetTest, CountedCodeTakesStepsAndSettlesWhenTooFewAreLeft) {
    // 4095 is the largest unshifted immediate of an AArch64 add or subtract, 4096 is one more, and
    // 70000 does not fit in 16 bits.
    for (const int steps : {1, 3, 4095, 4096, 70000}) {
        const auto code = compile(
            [steps](Target& t) {
                const Target::Label settle = t.new_label();
                // Two counts in a row let a run be refused at the first or, with one already
                // taken, at the second.
                t.count(steps, settle);
                t.count(steps, settle);
                t.exit({1, JitEnd::ran_out, 0});
                t.bind(settle);
                t.exit({2, JitEnd::settle, 0});
            },
            true);
        ASSERT_NE(code, nullptr);
        // Does not fit in 32 bits, so the count must be kept in 64.
        const std::uint64_t big = std::uint64_t{1} << 40;
        const std::uint64_t s = static_cast<std::uint64_t>(steps);
        struct Case {
            std::uint64_t given, left;
            JitEnd end;
        };
        // For steps = 3: 6 given leaves 0 and runs through, so an exact count is enough; 5 passes
        // the first count and settles at the second with 2 left; 2 settles at the first with 2
        // left.
        for (const Case& c :
             {Case{2 * s, 0, JitEnd::ran_out}, Case{2 * s + 1, 1, JitEnd::ran_out},
              Case{2 * s - 1, s - 1, JitEnd::settle}, Case{s - 1, s - 1, JitEnd::settle},
              Case{big, big - 2 * s, JitEnd::ran_out}}) {
            const Outcome outcome = execute(*code, {}, c.given);
            EXPECT_EQ(outcome.context.end, static_cast<int>(c.end)) << steps << " of " << c.given;
            EXPECT_EQ(outcome.context.steps, c.left) << steps << " of " << c.given;
        }
    }
}

// A primitive changes no register of the numbering but its destination, however much scratch
// its operands need (far cells and frame slots, constants of two instructions).
TEST_F(TargetTest, APrimitiveLeavesEveryOtherRegisterAsItWas) {
    const Operand far_cell = Operand::cell(machine_memory_cells - 3);
    const Operand far_frame = Operand::frame(frame_slots - 2);
    const Operand big = Operand::imm(0x6543210f);
    using Call = std::function<void(Target&, Target::Label)>;
    // Each entry gets a label, which those that cannot branch ignore.
    const std::vector<std::pair<const char*, Call>> calls = {
        {"move", [&](Target& t, Target::Label) { t.move(far_frame, far_cell); }},
        {"move to a stack home",
         [&](Target& t, Target::Label) { t.move(Operand::stack(30), big); }},
        {"add", [&](Target& t, Target::Label) { t.add(far_frame, far_cell, big); }},
        {"sub", [&](Target& t, Target::Label) { t.sub(far_cell, big, far_frame); }},
        {"set", [&](Target& t, Target::Label) { t.set(far_frame, Cond::positive, far_cell, big); }},
        {"select",
         [&](Target& t, Target::Label) {
             t.select(far_frame, Cond::lt, far_cell, big, Operand::imm(-99999), far_cell);
         }},
        {"branch",
         [&](Target& t, Target::Label l) { t.branch(Cond::not_positive, far_cell, big, l); }},
        {"load", [&](Target& t, Target::Label l) { t.load(far_frame, far_cell, l); }},
        {"store", [&](Target& t, Target::Label l) { t.store(big, far_frame, l); }},
        {"count", [&](Target& t, Target::Label l) { t.count(70000, l); }},
    };
    for (const auto& row : calls) {
        // Named apart, not bound: a lambda cannot capture a structured binding in C++20.
        const char* const name = row.first;
        const Call& call = row.second;
        // Only this row needs counted code. registers() is asked with the same flag below, since
        // the number may depend on it.
        const bool counted = std::string(name) == "count";
        int count = 0;
        const auto code = compile(
            [&](Target& t) {
                // Set by the body during compile() and read again after the run. Capped because
                // each register needs a stack home for its copy.
                count = std::min(t.registers(counted), stack_slots);
                const Target::Label elsewhere = t.new_label();
                // Register 0 gets 0x10007, register 1 gets 0x20007 and so on: all differ and both
                // halves are nonzero, so a partial overwrite shows too.
                for (int reg = 0; reg < count; ++reg)
                    t.move(Operand::reg(reg), Operand::imm(0x10000 * (reg + 1) + 7));
                call(t, elsewhere);
                // Bound right after the primitive, so the copies below are made whether or not it
                // branches.
                t.bind(elsewhere);
                for (int reg = 0; reg < count; ++reg)
                    t.move(Operand::stack(reg), Operand::reg(reg));
                t.exit({0, JitEnd::ran_out, count});
            },
            counted);
        ASSERT_NE(code, nullptr) << name;
        // 100 steps are fewer than the 70000 of the count row, so that row goes by way of its
        // label.
        const Outcome outcome = execute(*code, {}, 100);
        for (int reg = 0; reg < count; ++reg)
            EXPECT_EQ(outcome.stack[reg], 0x10000 * (reg + 1) + 7) << name << ": register " << reg;
    }
}

// Conditional branches forward and back over more code than a short branch reaches (a test of
// the sign bit reaches 32 KiB on AArch64, a conditional branch 1 MiB).
TEST_F(TargetTest, BranchesReachOverLargeCode) {
    // On AArch64 a filler move takes about two instructions of 4 bytes, so 6000 of them make some
    // 48,000 bytes, past 32 KiB, and 200000 make 1.6 million, past 1 MiB.
    for (const int filler : {6000, 200000}) {
        const auto code = compile([filler](Target& t) {
            // The filler overwrites register 1, so the value and the round count are kept in
            // others.
            const Operand value = Operand::reg(0);
            const Operand rounds = Operand::reg(2);
            const Target::Label top = t.new_label();
            const Target::Label skip = t.new_label();
            const Target::Label zero = t.new_label();
            const Target::Label done = t.new_label();
            t.move(value, Operand::stack(0));
            t.move(rounds, Operand::imm(0));
            t.bind(top);
            // The compares with 0 can become tests of the sign bit or of zero, each with a reach
            // of its own; the one with 100 needs a real compare.
            t.branch(Cond::lt, value, Operand::imm(0), skip);
            t.branch(Cond::eq, value, Operand::imm(0), zero);
            t.branch(Cond::gt, value, Operand::imm(100), skip);
            for (int i = 0; i < filler; ++i)
                t.move(Operand::reg(1), Operand::imm(0x12340000 + i));
            t.add(rounds, rounds, Operand::imm(1));
            // The backward branch, over the same filler.
            t.branch(Cond::lt, rounds, Operand::imm(3), top);
            t.move(Operand::stack(1), Operand::imm(1));
            t.jump(done);
            t.bind(skip);
            t.move(Operand::stack(1), Operand::imm(2));
            t.jump(done);
            t.bind(zero);
            t.move(Operand::stack(1), Operand::imm(3));
            t.bind(done);
            t.move(Operand::stack(2), rounds);
            t.exit({0, JitEnd::ran_out, 3});
        });
        ASSERT_NE(code, nullptr) << filler;
        struct Case {
            int value, way, rounds;
        };
        // The way tells which exit was taken. 7 passes the three forward branches and goes round
        // three times; -5 and 500 leave by skip through different conditions, and 0 leaves by
        // zero, each before the first round is counted.
        for (const Case& c : {Case{-5, 2, 0}, Case{0, 3, 0}, Case{500, 2, 0}, Case{7, 1, 3}}) {
            const Outcome outcome = execute(*code, {c.value});
            EXPECT_EQ(outcome.stack[1], c.way) << filler << ": " << c.value;
            EXPECT_EQ(outcome.stack[2], c.rounds) << filler << ": " << c.value;
        }
    }
}

// The code is released with its object and never writable while it can run.
TEST_F(TargetTest, FinishedCodeIsNotWritable) {
    const auto code = compile([](Target& t) { t.exit({0, JitEnd::ran_out, 0}); });
    ASSERT_NE(code, nullptr);
    EXPECT_GT(code->size(), 0u);
    // The write runs in a child process. If it went through, _Exit(0) would end the child normally
    // and the expectation would fail; volatile keeps the compiler from dropping the write.
    EXPECT_DEATH(
        {
            *static_cast<volatile unsigned char*>(const_cast<void*>(code->start())) = 0;
            std::_Exit(0);
        },
        "");
}

#else

// Can share its suite name with the fixture above because only one of the two is compiled. The
// skip keeps the suite visible in the results.
TEST(TargetTest, NoTargetForThisProcessor) {
    GTEST_SKIP() << "the native tier has no target for this processor in this build";
}

#endif

}  // namespace
}  // namespace vmlab
