// The contract every machine keeps, tested once over the five: how a run ends (ran out, halted,
// faulted, at the step limit, at the stack limit), what the observer sees, the state record after
// each kind of end, and reset. Each machine's own test file keeps what is its own.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "formats/readers.h"
#include "vm/bytesized-instructions/small-instructions-stackmachine.h"
#include "vm/common/state_record.h"
#include "vm/inlined-inner-loop/inlined-registermachine.h"
#include "vm/memorymachine/memorymachine.h"
#include "vm/registermachine/registermachine.h"
#include "vm/stackmachine/stackmachine.h"

namespace vmlab {
namespace {

constexpr run_limits steps(std::uint64_t max_steps) {
    return {max_steps, no_stack_limit};
}
constexpr run_limits stack_of(std::size_t max_stack) {
    return {no_step_limit, max_stack};
}

// One run of a program, in the machine's own text, and the record it leaves.
struct EndCase {
    const char* name;
    std::string program;
    run_limits limits;
    run_end end;
    std::optional<int> counter;  // none where the machine keeps none
    int run_counter;
    std::optional<fault_record<faults::exception>> fault = std::nullopt;
    std::size_t depth = 0;         // values left on the stack
    std::vector<int> registers{};  // the first registers, as many as given
    std::vector<int> observed{};   // the counters the observer saw, when given
};

using enum faults::exception;

// Each machine as the contract drives it: made fresh, given a program of its text, and the
// cases of its ends. `storing_fault` writes `stored` into cell `kept_cell`, then faults.
struct StackDriver {
    std::ostringstream out;
    stackmachine machine{&out};
    static constexpr bool has_stack = true;
    static constexpr bool reset_keeps_program = true;
    static constexpr int kept_cell = 4, stored = 9;
    static constexpr std::string_view storing_fault = "push 9\npush 4\nstore\ndrop";

    void load(std::string_view text) {
        ListingAssembly assembly = assemble_listing(text);
        ASSERT_FALSE(assembly.error) << text;
        machine.set_program_text(std::move(assembly.program));
    }
    static std::vector<EndCase> ends() {
        return {
            {"ran out", "push 1\ncopy", {}, run_end::ran_out, 2, 2, {}, 2},
            {"halted with the stack at the limit",
             "push 1\npush 2\nhalt",
             stack_of(2),
             run_end::halted,
             3,
             3,
             {},
             2},
            {"a fault is no stack end", "drop", stack_of(0), run_end::faulted, 1, 1,
             fault_record<faults::exception>{STACK_POP_FROM_EMPTY, 0}},
            {"step limit",
             "jump 0",
             steps(5),
             run_end::step_limit,
             0,
             0,
             {},
             0,
             {},
             {0, 0, 0, 0, 0}},
            {"stack limit in a loop",
             "push 1\njump 0",
             stack_of(3),
             run_end::stack_limit,
             1,
             1,
             {},
             4},
            {"stack limit 0 stops the first push",
             "push 1",
             stack_of(0),
             run_end::stack_limit,
             1,
             1,
             {},
             1},
        };
    }
};

// The two register machines read the same assembly.
template <class Machine>
struct RegisterDriver {
    Machine machine;
    static constexpr bool has_stack = true;
    static constexpr bool reset_keeps_program = false;
    static constexpr int kept_cell = 3, stored = 7;
    // The inlined machine passes over the stack operations, so the fault is an address.
    static constexpr std::string_view storing_fault =
        "r_const 0 7\nr_const 1 3\nr_store 1 0\nr_const 2 -1\nr_load 0 2";

    void load(std::string_view text) {
        RegistermachineAssembly assembly = assemble_registermachine(text);
        ASSERT_FALSE(assembly.error) << text;
        machine.instructions = std::move(assembly.program);
    }
};

struct RegisterMachineDriver : RegisterDriver<registermachine> {
    static std::vector<EndCase> ends() {
        return {
            {"ran out", "r_inc 0", {}, run_end::ran_out, 1, 1, {}, 0, {1}},
            {"halted", "halt", {}, run_end::halted, 1, 1},
            {"faulted",
             "drop",
             {},
             run_end::faulted,
             1,
             1,
             fault_record<faults::exception>{STACK_POP_FROM_EMPTY, 0}},
            {"faulted on an address",
             std::string(storing_fault),
             {},
             run_end::faulted,
             5,
             5,
             fault_record<faults::exception>{MEMORY_OUT_OF_BOUNDS, 4},
             0,
             {7, 3, -1}},
            {"step limit", "jump 0", steps(10), run_end::step_limit, 0, 0},
            {"step limit in a counting loop",
             "r_inc 0\njump 0",
             steps(101),
             run_end::step_limit,
             1,
             1,
             {},
             0,
             {51}},
            {"stack limit",
             "r_const 0 1\nr_push 0\npush 5\njump 1",
             stack_of(4),
             run_end::stack_limit,
             2,
             2,
             {},
             5},
        };
    }
};

// Its counter is local to a run: the record has none, and the run's counter is the last one.
struct InlinedDriver : RegisterDriver<inlined_registermachine> {
    static std::vector<EndCase> ends() {
        return {
            {"leaving the window is running out",
             "r_const 0 1\nr_jumpgz 0 40",
             {},
             run_end::ran_out,
             std::nullopt,
             40},
            {"halted", "r_inc 0\nhalt", {}, run_end::halted, std::nullopt, 1, {}, 0, {1}},
            {"faulted one past the instruction",
             std::string(storing_fault),
             {},
             run_end::faulted,
             std::nullopt,
             5,
             fault_record<faults::exception>{MEMORY_OUT_OF_BOUNDS, 4},
             0,
             {7, 3, -1}},
            {"step limit",
             "r_inc 0\nr_jumpgz 0 0",
             steps(11),
             run_end::step_limit,
             std::nullopt,
             1,
             {},
             0,
             {6}},
            {"stack limit",
             "r_const 0 1\nr_push 0\nr_jumpgz 0 1",
             stack_of(3),
             run_end::stack_limit,
             std::nullopt,
             2,
             {},
             4},
        };
    }
};

struct BytesizedDriver {
    si_stackmachine machine;
    static constexpr bool has_stack = false;
    static constexpr bool reset_keeps_program = false;
    static constexpr int kept_cell = 7, stored = 7;
    // Constant 0 is 7 (set by load), constant 1 is 0.
    static constexpr std::string_view storing_fault =
        "const 0; move 1 0; store; const 1; dec; swap; load;";

    void load(std::string_view text) {
        SiAssembly assembly = assemble_si(text);
        ASSERT_FALSE(assembly.error) << text;
        machine.set_constant(0, 7);
        machine.append_instructions(assembly.program);
    }
    // The counter stays on the instruction that faulted.
    static std::vector<EndCase> ends() {
        return {
            {"ran out", "inc;", {}, run_end::ran_out, 1, 1, {}, 0, {1}},
            {"halted", "inc; halt; inc;", {}, run_end::halted, 2, 2, {}, 0, {1}},
            {"faulted",
             "const 1; dec; swap; load;",
             {},
             run_end::faulted,
             3,
             3,
             fault_record<faults::exception>{MEMORY_OUT_OF_BOUNDS, 3},
             0,
             {0, -1}},
            {"step limit",
             "inc; test; jumpgz 0;",
             steps(7),
             run_end::step_limit,
             1,
             1,
             {},
             0,
             {3},
             {0, 1, 2, 0, 1, 2, 0}},
            {"no stack to outgrow", "inc; test; jumpgz 0;", {50, 0}, run_end::step_limit, 2, 2},
        };
    }
};

struct MemoryDriver {
    memorymachine machine;
    static constexpr bool has_stack = false;
    static constexpr bool reset_keeps_program = true;  // the program is the memory
    static constexpr int kept_cell = 12, stored = 5;
    static constexpr std::string_view storing_fault = "1 10 11 12 2 -1 0 0 0 0 2 3";

    void load(std::string_view text) {
        MemoryImage image = read_memory_image(text);
        ASSERT_FALSE(image.error) << text;
        for (std::size_t address = 0; address < image.cells.size(); ++address)
            machine.set_memory(static_cast<int>(address), image.cells[address]);
    }
    // The counter stays on the halt and on the instruction that faulted; the counter running
    // out of the memory is a fault, so no run ends by running out.
    static std::vector<EndCase> ends() {
        const std::string loop = "3 10 0 0 0 0 0 0 0 0 1";  // jpos 10 0, M[10] = 1
        return {
            {"halted", "4", {}, run_end::halted, 0, 0},
            {"faulted",
             "2 -1 0 0",
             {},
             run_end::faulted,
             0,
             0,
             fault_record<faults::exception>{MEMORY_OUT_OF_BOUNDS, 0}},
            {"step limit", loop, steps(3), run_end::step_limit, 0, 0, {}, 0, {}, {0, 0, 0}},
            {"step limit of 5", loop, steps(5), run_end::step_limit, 0, 0},
            {"no stack to outgrow", loop, {20, 0}, run_end::step_limit, 0, 0},
        };
    }
};

template <class Driver>
class MachineContract : public testing::Test {};

using Drivers = testing::Types<StackDriver, RegisterMachineDriver, InlinedDriver, BytesizedDriver,
                               MemoryDriver>;
TYPED_TEST_SUITE(MachineContract, Drivers);

TYPED_TEST(MachineContract, EachEndLeavesItsRecord) {
    for (const EndCase& c : TypeParam::ends()) {
        SCOPED_TRACE(c.name);
        auto driver = std::make_unique<TypeParam>();
        driver->load(c.program);
        std::vector<int> observed;
        EXPECT_EQ(driver->machine.run(
                      c.limits, [&](int counter, const auto&) { observed.push_back(counter); }),
                  c.end);
        const state_record state = driver->machine.snapshot();
        EXPECT_EQ(state.end, c.end);
        EXPECT_EQ(state.counter, c.counter);
        EXPECT_EQ(state.run_counter, c.run_counter);
        EXPECT_EQ(state.fault, c.fault);
        EXPECT_EQ(state.stack.has_value(), TypeParam::has_stack);
        EXPECT_EQ(state.stack ? state.stack->size() : 0u, c.depth);
        for (std::size_t i = 0; i < c.registers.size(); ++i) {
            EXPECT_EQ(state.registers[i].value, c.registers[i]) << state.registers[i].name;
        }
        if (!c.observed.empty()) {
            EXPECT_EQ(observed, c.observed);
        }
        if (c.end == run_end::step_limit) {
            // The machine can run on from where the limit stopped it.
            EXPECT_TRUE(driver->machine.running());
            continue;
        }
        if (c.end == run_end::stack_limit)
            continue;
        // A step budget just large enough is no limit; the plain loop ends alike.
        auto exact = std::make_unique<TypeParam>();
        exact->load(c.program);
        EXPECT_EQ(exact->machine.run(steps(observed.size())), c.end);
        auto plain = std::make_unique<TypeParam>();
        plain->load(c.program);
        plain->machine.interpret();
        const state_record after = plain->machine.snapshot();
        EXPECT_EQ(after.end, c.end);
        EXPECT_EQ(after.counter, c.counter);
        EXPECT_EQ(after.fault, c.fault);
    }
}

TYPED_TEST(MachineContract, ResetStartsAfreshAndKeepsTheMemory) {
    // A reset machine is a fresh one, with the program where reset keeps it.
    TypeParam fresh;
    if constexpr (TypeParam::reset_keeps_program)
        fresh.load(TypeParam::storing_fault);
    const state_record start = fresh.machine.snapshot();
    EXPECT_FALSE(start.fault);

    TypeParam driver;
    driver.load(TypeParam::storing_fault);
    ASSERT_EQ(driver.machine.run(run_limits{}), run_end::faulted);
    driver.machine.reset();
    const state_record state = driver.machine.snapshot();
    EXPECT_EQ(state.end, start.end);
    EXPECT_EQ(state.fault, start.fault);
    EXPECT_EQ(state.counter, start.counter);
    EXPECT_EQ(state.registers, start.registers);
    EXPECT_EQ(state.test_result, start.test_result);
    EXPECT_EQ(state.stack.has_value(), start.stack.has_value());
    EXPECT_EQ(state.stack ? state.stack->size() : 0u, 0u);
    EXPECT_EQ(state.memory.capacity, std::size_t{machine_memory_cells});
    EXPECT_EQ(state.memory.at(TypeParam::kept_cell), TypeParam::stored);
    if constexpr (TypeParam::reset_keeps_program) {
        // The program is kept (the memory machine's is its memory) and runs again from the
        // start.
        EXPECT_EQ(driver.machine.run(run_limits{}), run_end::faulted);
    }
    driver.machine.clear_memory();
    EXPECT_EQ(driver.machine.snapshot().memory.at(TypeParam::kept_cell), 0);
}

TYPED_TEST(MachineContract, TheRecordTellsTheLastRunsEnd) {
    TypeParam driver;
    driver.load(TypeParam::storing_fault);
    EXPECT_EQ(driver.machine.run(steps(1)), run_end::step_limit);
    EXPECT_EQ(driver.machine.snapshot().end, run_end::step_limit);
    // A later run's end replaces the limit.
    const run_end end = driver.machine.run(run_limits{});
    EXPECT_EQ(end, run_end::faulted);
    EXPECT_EQ(driver.machine.snapshot().end, end);
    EXPECT_EQ(driver.machine.snapshot().fault.has_value(), end == run_end::faulted);
}

}  // namespace
}  // namespace vmlab
