// The driver as a whole process: it compiles its built-in program, which prints nothing.
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace {

using vmlab::test_support::ProcessResult;
using vmlab::test_support::run_process;

TEST(Driver, RunsTheBuiltInProgramSilently) {
    const ProcessResult plain = run_process({VMLAB_DRIVER_PATH});
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.status, 0);
}

TEST(Driver, IgnoresItsArguments) {
    const ProcessResult with_arguments = run_process({VMLAB_DRIVER_PATH, "--help", "printint 3"});
    EXPECT_EQ(with_arguments.out, "");
    EXPECT_EQ(with_arguments.err, "");
    EXPECT_EQ(with_arguments.status, 0);
}

}  // namespace
