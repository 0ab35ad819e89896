// The driver as a whole process: it compiles its built-in program, which prints nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct Finished {
    std::string output;
    int status;
};

Finished run_command(const std::string& command) {
    Finished result{"", -1};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        result.output += buffer;
    const int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

TEST(Driver, RunsTheBuiltInProgramSilently) {
    const Finished plain = run_command(VMLAB_DRIVER_PATH " 2>&1");
    EXPECT_EQ(plain.output, "");
    EXPECT_EQ(plain.status, 0);
}

TEST(Driver, IgnoresItsArguments) {
    const Finished with_arguments = run_command(VMLAB_DRIVER_PATH " --help printint 3 2>&1");
    EXPECT_EQ(with_arguments.output, "");
    EXPECT_EQ(with_arguments.status, 0);
}

}  // namespace
