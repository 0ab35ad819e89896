// A machine sized as asked: its last cell is written, the next one faults, and the fault's words
// (the same in the JSON answer as in the command line's message) name the size. Every engine of
// the stack machine keeps to the size, the ones that fold constant addresses too.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/pipeline.h"
#include "json/runs.h"
#include "session/fault_words.h"
#include "session/machines.h"
#include "vm/engines.h"

namespace vmlab {
namespace {

using Json = nlohmann::json;
using Kind = vmlab::json::MachineKind;

struct SizedCase {
    Kind machine;
    std::string writes_last;  // writes cell 7, the last of 8
    std::string writes_past;  // writes cell 8
    std::string words;        // what the fault says of the program writing past the end
    std::array<int, 10> constants_last{};
    std::array<int, 10> constants_past{};
};

Json run_sized(Kind machine, const std::string& text, int cells, std::array<int, 10> constants) {
    vmlab::json::RunRequest request;
    request.machine = machine;
    request.text = text;
    request.listing = true;
    request.memory_size = static_cast<std::uint64_t>(cells);
    request.memory_cells = 0;
    request.constants = constants;
    return vmlab::json::run_view(request);
}

TEST(SizedMemory, TheLastCellIsWrittenAndTheNextFaultsNamingTheSize) {
    const std::vector<SizedCase> cases = {
        {Kind::stack, "push 5\npush 7\nstore\n", "push 5\npush 8\nstore\n",
         "'store' at instruction 2 writes address 8, outside the memory's 0 to 7"},
        {Kind::register_, "r_const 0 7\nr_const 1 5\nr_store 0 1\n",
         "r_const 0 8\nr_const 1 5\nr_store 0 1\n",
         "'r_store' at instruction 2 writes address 8, outside the memory's 0 to 7"},
        {Kind::inlined, "r_const 0 7\nr_const 1 5\nr_store 0 1\n",
         "r_const 0 8\nr_const 1 5\nr_store 0 1\n",
         "'r_store' at instruction 2 writes address 8, outside the memory's 0 to 7"},
        // const 0 takes the table's cell 0 into r1, swap makes it the address in r2.
        {Kind::bytesized,
         "const 0; swap; store;",
         "const 0; swap; store;",
         "'store' at instruction 2 writes address 8, outside the memory's 0 to 7",
         {7},
         {8}},
        {Kind::memory, "1 0 0 7 4", "1 0 0 8 4",
         "'add' at instruction 0 writes address 8, outside the memory's 0 to 7"},
    };
    for (const SizedCase& test : cases) {
        const std::string name(vmlab::json::machine_name(test.machine));
        const Json last = run_sized(test.machine, test.writes_last, 8, test.constants_last);
        ASSERT_TRUE(last["ok"]) << name << ": " << last;
        EXPECT_EQ(last["memory_size"], 8) << name;
        EXPECT_NE(last["end"]["status"], "fault") << name << ": " << last["end"];
        EXPECT_TRUE(last["end"]["fault_message"].is_null()) << name;

        const Json past = run_sized(test.machine, test.writes_past, 8, test.constants_past);
        ASSERT_TRUE(past["ok"]) << name << ": " << past;
        EXPECT_EQ(past["end"]["status"], "fault") << name << ": " << past["end"];
        EXPECT_EQ(past["end"]["fault"], "MEMORY_OUT_OF_BOUNDS") << name;
        EXPECT_EQ(past["end"]["fault_message"], test.words) << name;

        // With the full memory the same program writes its cell.
        const Json full =
            run_sized(test.machine, test.writes_past, machine_memory_cells, test.constants_past);
        EXPECT_NE(full["end"]["status"], "fault") << name << ": " << full["end"];
    }
}

// The counter of the memory machine leaving a small memory is named with the memory's range.
TEST(SizedMemory, TheMemoryMachinesCounterPastTheEndNamesTheRange) {
    // Four no-ops, then the counter steps past the last cell.
    const Json left = run_sized(Kind::memory, "0 0 0 0", 4, {});
    EXPECT_EQ(left["memory_size"], 4);
    EXPECT_EQ(left["end"]["fault_message"], "the counter 4 lies outside the memory's 0 to 3")
        << left["end"];
    // An image longer than the memory is refused, not cut short.
    const Json longer = run_sized(Kind::memory, "0 0 0 0 4", 4, {});
    EXPECT_FALSE(longer["ok"]) << longer;
}

// The engines fold a constant address into a direct access only inside the memory, so a small
// memory faults on each of them where the reference faults, and the same cells are written.
TEST(SizedMemory, EveryEngineKeepsToTheSize) {
    const std::vector<std::string> programs = {
        // a constant address the translators fold when it lies inside the memory
        "var a var b var c a = 1 b = 2 c = + a b printint c",
        "var i i = 0 while < i 5 i = + i 1 printint i",
    };
    for (const std::string& source : programs) {
        const Compilation compiled = compile(source);
        ASSERT_TRUE(compiled.ok()) << source;
        // Variables live in cells 1, 2, 3: a memory of 2 cells has room for the first only.
        for (const int cells : {2, 3, 4, machine_memory_cells}) {
            std::ostringstream reference_output;
            auto reference = make_stackmachine(Engine::Reference, &reference_output,
                                               EngineOptions{"", cells, {}, false});
            reference->set_program_text(compiled.bytecode.code);
            reference->interpret();
            const state_record expected = reference->snapshot();
            for (const Engine engine : {Engine::Fast, Engine::Jit}) {
                if (!engine_available(engine))
                    continue;
                std::ostringstream output;
                auto machine =
                    make_stackmachine(engine, &output, EngineOptions{"", cells, {}, false});
                machine->set_program_text(compiled.bytecode.code);
                for (const bool counted : {false, true}) {
                    if (counted) {
                        machine->reset();
                        machine->clear_memory();
                        output.str("");
                        machine->run({1000000, 1000});
                    } else {
                        machine->interpret();
                    }
                    const state_record state = machine->snapshot();
                    const std::string what = std::string(engine_name(engine)) + " with " +
                                             std::to_string(cells) + " cells" +
                                             (counted ? ", counted: " : ": ") + source;
                    EXPECT_EQ(output.str(), reference_output.str()) << what;
                    EXPECT_EQ(state.memory.capacity, static_cast<std::size_t>(cells)) << what;
                    EXPECT_EQ(state.fault.has_value(), expected.fault.has_value()) << what;
                    if (state.fault && expected.fault) {
                        EXPECT_EQ(state.fault->counter, expected.fault->counter) << what;
                    }
                    for (int cell = 0; cell < std::min(cells, 4); ++cell)
                        EXPECT_EQ(state.memory.at(cell), expected.memory.at(cell)) << what;
                }
            }
        }
    }
}

// The session's description of a machine and its run with an observer give the same written
// cells as the machine's own state shows.
TEST(SizedMemory, ObservedStepsNameTheCellTheyWrote) {
    using Stack = session::StackMachine;
    session::Setup setup;
    setup.memory_cells = 16;
    ListingAssembly assembly = Stack::assemble("push 4\npush 9\nstore\npush 9\nload\n");
    ASSERT_FALSE(assembly.error);
    std::ostringstream output;
    setup.output = &output;
    auto machine = Stack::load(std::move(assembly.program), setup);
    std::vector<session::Step> steps;
    session::run_observed<Stack>(
        *machine, {100, 100},
        [&](const session::ObservedStep<Stack>& step) { steps.push_back(step.step()); });
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ(steps[2].instruction, "store");
    EXPECT_EQ(steps[2].written, 9);
    EXPECT_EQ(machine->snapshot().memory.at(9), 4);
    for (const std::size_t other : {0u, 1u, 3u, 4u})
        EXPECT_FALSE(steps[other].written) << steps[other].instruction;
}

}  // namespace
}  // namespace vmlab
