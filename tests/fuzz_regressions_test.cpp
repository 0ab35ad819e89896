// Inputs the fuzz targets once crashed on, kept under fuzz/regressions/<target>/ and run here
// through the same path, so that the whole suite under the sanitizers guards each fix.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/stackmachine_listing_reader.h"
#include "listing/stackmachine_listing.h"
#include "support/process.h"
#include "vm/stackmachine/stackmachine.h"

namespace vmlab {
namespace {

using test_support::read_file;

using I = StackmachineInstruction;

std::vector<std::filesystem::path> regressions(const std::string& target) {
    std::vector<std::filesystem::path> files;
    const auto directory = std::filesystem::path(VMLAB_SOURCE_DIR) / "fuzz/regressions" / target;
    if (std::filesystem::is_directory(directory)) {
        for (const auto& entry : std::filesystem::directory_iterator(directory))
            files.push_back(entry.path());
    }
    return files;
}

struct EndState {
    int counter;
    bool halted;
    bool faulted;
    std::vector<int> stack;
    std::string output;
    friend bool operator==(const EndState&, const EndState&) = default;
};

// The step-limited run and the plain one must end alike on a program that stops by itself.
EndState run(const std::vector<StackmachineInstruction>& program, bool limited) {
    std::ostringstream out;
    stackmachine machine(&out);
    machine.set_program_text(program);
    if (limited)
        EXPECT_FALSE(machine.interpret(1000));
    else
        machine.interpret();
    return {machine.instruction_counter, !machine.not_halted, machine.exception_set,
            machine.vm_stack, out.str()};
}

TEST(FuzzRegressions, ListingsRunAlikeWithAndWithoutAStepLimit) {
    for (const auto& path : regressions("listing")) {
        const ListingAssembly assembled = assemble_listing(read_file(path));
        ASSERT_FALSE(assembled.error) << path;
        EXPECT_EQ(run(assembled.program, true), run(assembled.program, false)) << path;
    }
}

// A jump to INT_MIN leaves the counter at INT_MAX before the run loop's step; that step wraps
// to INT_MIN, which lies outside the program, and the run ends.
TEST(FuzzRegressions, JumpToTheMostNegativeTargetEndsTheRun) {
    const std::vector<StackmachineInstruction> program = {I(I::Push, 7), I(I::Jump, INT_MIN)};
    const EndState limited = run(program, true);
    EXPECT_EQ(limited.counter, INT_MIN);
    EXPECT_EQ(limited.stack, std::vector<int>{7});
    EXPECT_EQ(limited, run(program, false));
}

}  // namespace
}  // namespace vmlab
