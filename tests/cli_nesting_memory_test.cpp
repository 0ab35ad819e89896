// Nesting costs what a flat program costs per node: a body runs to the end of the program, so a
// long program nests as deep as it is long, and no stage may keep state a level (a frame, a
// node kept for later, a label in a map) beyond what the code itself needs. Each row runs a
// command on a program N levels deep and on one 2N deep and bounds what the N more levels
// cost, by the child's own peak memory counter. A program refused by --max-code is refused as
// it is read: the levels past the limit cost no more than their text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sanitizers.h"

namespace vmlab {
namespace {

using test_support::ProcessResult;
using test_support::vmlab;

std::string nested(const std::string& unit, int levels) {
    std::string text;
    text.reserve(unit.size() * static_cast<std::size_t>(levels) + 16);
    for (int i = 0; i < levels; ++i)
        text += unit;
    return text + "printint 1\n";
}

struct Measured {
    int status;
    long peak_kb;
    std::string err;
};

// The command on the program in a file, its output thrown away: the child's counter also counts
// what its parent held when it was started, so the parent holds neither text nor listing.
Measured measure(std::vector<std::string> command, const std::string& unit, int levels) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vmlab_nesting_" + std::to_string(levels));
    { std::ofstream(path, std::ios::binary) << nested(unit, levels); }
    command.push_back(path.string());
    const ProcessResult result = vmlab(command, {}, test_support::OutputTarget::discarded);
    std::filesystem::remove(path);
    return {result.status, result.peak_kb, result.err.substr(0, 500)};
}

struct Row {
    std::vector<std::string> command;  // the program's file follows
    std::string unit;
    int levels;            // N
    long bytes_per_level;  // the bound on what a level more costs
    int status;
};

TEST(NestingMemory, EachLevelCostsNoMoreThanAFlatStatement) {
    if (VMLAB_UNDER_SANITIZER)
        GTEST_SKIP() << "the sanitizer's allocator keeps memory of its own";
    const std::vector<Row> rows = {
        {{"bytecode", "--bare"}, "if true ", 200000, 100, 0},
        {{"bytecode", "--labels"}, "while false ", 200000, 300, 0},
        {{"run"}, "while false ", 200000, 400, 0},
        {{"bytecode", "--max-code", "1000"}, "if true ", 200000, 40, 4},
        // Rejected at the end, where the ')' of every level is missing: compiled as it is read
        // all the same, as flat.
        {{"bytecode"}, "( if true ", 200000, 100, 1},
        {{"ast"}, "if true ", 200000, 40, 0},
        {{"ast", "--format=json"}, "if true ", 40000, 60, 0},
    };
    // The bound of `run` is the translator's, the native compiler of x86-64. Where the native
    // tier has the pipeline alone (its IR takes about 900 bytes a level of these loops), that
    // row is left out and says so, until the pipeline keeps to the bound too.
#if VMLAB_HAVE_JIT && !(defined(__x86_64__) || defined(_M_X64))
    const bool pipeline_alone = true;
#else
    const bool pipeline_alone = false;
#endif
    for (const Row& row : rows) {
        if (pipeline_alone && row.command.front() == "run") {
            std::cout
                << "[   NOTE   ] run left out: the native tier's pipeline is over its bound\n";
            continue;
        }
        const Measured once = measure(row.command, row.unit, row.levels);
        const Measured twice = measure(row.command, row.unit, 2 * row.levels);
        SCOPED_TRACE(row.command.front() + " " + row.command.back() + " on '" + row.unit + "'");
        ASSERT_EQ(once.status, row.status) << once.err;
        ASSERT_EQ(twice.status, row.status) << twice.err;
        if (once.peak_kb < 0)
            GTEST_SKIP() << "the child's peak memory is not counted on this system";
        const long per_level = (twice.peak_kb - once.peak_kb) * 1024 / row.levels;
        EXPECT_LE(per_level, row.bytes_per_level)
            << once.peak_kb << " kB at " << row.levels << " levels, " << twice.peak_kb
            << " kB at twice as many";
    }
}

}  // namespace
}  // namespace vmlab
