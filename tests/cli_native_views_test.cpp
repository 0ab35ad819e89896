// vmlab ir and vmlab asm: the views of the native tier's compiler.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/process.h"
#include "vm/engines.h"
#include "vm/jit/ir/passes/passes.h"

namespace vmlab {
namespace {

using test_support::ProcessResult;
using test_support::vmlab;

// Runs the ir and asm subcommands as child processes and looks for telling fragments in their text
// and JSON listings; the list of passes alone is compared whole. The other tests feed the one
// program below through standard input. Its body adds the result of `< i 5` to a number, and that
// comparison used as a value is what the conditions pass turns into a `cmp.`, so the fragment's
// presence or absence shows which passes ran.
const std::string loop = "var i var n\nwhile < i 10\n  i = + i 1\n  n = + n (< i 5)\nprintint n\n";

TEST(IrView, ListsThePassesInOrderEachWithWhatItDoes) {
    const ProcessResult result = vmlab({"ir", "--passes"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::string expected;
    // The expected text is built from the same table the program is linked with, so a new pass
    // needs no edit here, but the order and the two spaces between name and description are fixed.
    for (const IrPass& pass : ir_passes())
        expected += std::string(pass.name) + "  " + std::string(pass.does) + "\n";
    EXPECT_EQ(result.out, expected);
}

TEST(IrView, ShowsTheIrAfterTheLastPassOrAfterAnyOne) {
    const ProcessResult last = vmlab({"ir", "-"}, loop);
    ASSERT_EQ(last.status, 0) << last.err;
    // The condition used as a number is one compare that sets it.
    EXPECT_NE(last.out.find("cmp."), std::string::npos) << last.out;
    // The budget pass comes before conditions, so no `cmp.` exists yet. Together with the run
    // below that disables conditions, this pins the fragment to that one pass.
    const ProcessResult lifted = vmlab({"ir", "--after=budget", "-"}, loop);
    ASSERT_EQ(lifted.status, 0) << lifted.err;
    EXPECT_EQ(lifted.out.find("cmp."), std::string::npos) << lifted.out;
    const ProcessResult without = vmlab({"ir", "--disable-pass=conditions", "-"}, loop);
    ASSERT_EQ(without.status, 0) << without.err;
    EXPECT_EQ(without.out.find("cmp."), std::string::npos) << without.out;
}

TEST(IrView, NamesAnUnknownPassAndTheKnownOnes) {
    const ProcessResult result = vmlab({"ir", "--after=folding", "-"}, loop);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("no pass named 'folding'"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("constants"), std::string::npos) << result.err;
}

TEST(IrView, JsonCarriesEveryValuesIndexAndSourcePlace) {
    const ProcessResult result = vmlab({"ir", "--format=json", "-"}, loop);
    ASSERT_EQ(result.status, 0) << result.err;
    const nlohmann::json ir = nlohmann::json::parse(result.out);
    // Guards against a listing in which no value has an index of 0 or more, where the loop would
    // check nothing and pass.
    bool placed = false;
    for (const auto& block : ir["blocks"]) {
        for (const auto& value : block["values"]) {
            if (value["index"].get<int>() >= 0) {
                EXPECT_TRUE(value["position"].contains("line")) << value;
                placed = true;
            }
        }
    }
    EXPECT_TRUE(placed) << result.out;
}

TEST(AsmView, EachInstructionWithItsBytecodeIndexAndPlace) {
    const ProcessResult result = vmlab({"asm", "-"}, loop);
    // The command has already run, so a build or machine without the native engine still checks
    // that asm refuses with status 2.
    if (!engine_available(Engine::Jit)) {
        EXPECT_EQ(result.status, 2);
        return;
    }
    // Status 2 is forgiven just for a missing disassembler; with another message it fails at the
    // assertion that follows.
    if (result.status == 2 && result.err.find("disassembler") != std::string::npos)
        GTEST_SKIP() << "this build has no disassembler";
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("prologue"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("@"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("ret"), std::string::npos) << result.out;
#if defined(__aarch64__)
    // The processor's own code: on AArch64 the prologue saves the frame record first.
    EXPECT_NE(result.out.find("stp"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("x29, x30"), std::string::npos) << result.out;
#endif
    const ProcessResult json = vmlab({"asm", "--format=json", "-"}, loop);
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json listing = nlohmann::json::parse(json.out);
    ASSERT_FALSE(listing.empty());
    EXPECT_EQ(listing[0]["index"], -1);  // the prologue stands for no instruction
    EXPECT_TRUE(listing.back()["instruction"].get<std::string>().starts_with("ret"));
}

}  // namespace
}  // namespace vmlab
