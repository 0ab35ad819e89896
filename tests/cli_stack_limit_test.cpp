// The stack limit of the command line: a program that keeps pushing ends with the limit's
// message, exit status and state on every machine with a stack, and a program that provably
// stays within the limit keeps the machine's own loop.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/console.h"
#include "cli/ports/bytesized_port.h"
#include "cli/ports/memorymachine_port.h"
#include "cli/ports/registermachine_port.h"
#include "cli/ports/stackmachine_port.h"
#include "compiler/pipeline.h"
#include "support/in_process.h"
#include "vm/fast/fast_stackmachine.h"

namespace vmlab {
namespace {

using test_support::Outcome;

Outcome vmlab(std::vector<std::string> arguments, const std::string& input = {}) {
    return test_support::run_in_process(std::move(arguments), input);
}

const std::string pushing_listing = "push 1\njump 0\n";
// The inlined machine passes over the shared stack operations, so the loop uses its own jump.
const std::string pushing_registers = "r_const 0 1\nr_push 0\nr_jumpgz 0 1\n";

struct EndlessPush {
    std::vector<std::string> command;
    const std::string* program;
    std::string instruction;  // the push that went past the limit
};

TEST(StackLimit, EndlessPushEndsAtTheLimitOnEveryMachineWithAStack) {
    const std::vector<EndlessPush> cases = {
        {{"sm"}, &pushing_listing, "0"},
        {{"sm", "--engine", "reference"}, &pushing_listing, "0"},
        {{"reg"}, &pushing_registers, "1"},
        {{"reg", "--inlined"}, &pushing_registers, "1"},
    };
    for (const EndlessPush& c : cases) {
        std::vector<std::string> arguments = c.command;
        for (const char* option : {"--max-stack", "5", "--state", "-"})
            arguments.emplace_back(option);
        const Outcome result = vmlab(arguments, *c.program);
        const std::string name = c.command.back();
        EXPECT_EQ(result.status, 4) << name;
        EXPECT_EQ(result.out, "") << name;
        // The message points at the instruction that went too deep, then the state follows.
        EXPECT_NE(result.err.find(": error: stack limit of 5 values reached at instruction " +
                                  c.instruction + "\n"),
                  std::string::npos)
            << name << "\n"
            << result.err;
        EXPECT_NE(result.err.find("^\nstatus: stack-limit\n"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("stack: 1 1 1 1 1 1\n"), std::string::npos) << result.err;
    }
}

TEST(StackLimit, HoldsByDefault) {
    const Outcome result = vmlab({"sm", "-"}, pushing_listing);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(
        result.err,
        "<stdin>:1:1: error: stack limit of 16777216 values reached at instruction 0\npush 1\n^\n");
}

TEST(StackLimit, DeepButBoundedProgramRunsToItsEnd) {
    // Three values at most: the limit of three lets it finish, two stops it.
    const std::string listing = "push 1\npush 2\npush 3\nadd\nadd\nprintint\n";
    const Outcome within = vmlab({"sm", "--max-stack", "3", "-"}, listing);
    EXPECT_EQ(within.status, 0) << within.err;
    EXPECT_EQ(within.out, "6");
    const Outcome over = vmlab({"sm", "--max-stack", "2", "-"}, listing);
    EXPECT_EQ(over.status, 4);
    EXPECT_EQ(over.err,
              "<stdin>:3:1: error: stack limit of 2 values reached at instruction 2\npush 3\n^\n");
}

// The ports are run directly so that the way they took can be asked.
struct PortRun {
    std::ostringstream out;
    std::ostringstream err;
    cli::Console console{out, err, std::nullopt};
    cli::SourceFile source{"program", ""};
    cli::TraceWriter trace{err};
    cli::RunOptions options;

    // How the run ended, and whether it took the machine's own loop.
    template <class Port>
    std::pair<run_end, bool> run(Port& port, typename Port::Program program) {
        port.load(console, source, std::move(program), options);
        const bool plain = port.runs_plain(options);
        port.run(options, trace);
        return {port.machine().snapshot().end.value(), plain};
    }
};

TEST(StackLimit, CompiledProgramKeepsThePlainLoop) {
    const Compilation compiled = compile("var n n = 5 while < 0 n printint n n = - n 1");
    ASSERT_TRUE(compiled.ok());
    for (const Engine engine : {Engine::Jit, Engine::Fast, Engine::Reference}) {
        if (!engine_available(engine))
            continue;
        PortRun run;
        cli::StackmachinePort port(cli::EngineChoice{engine, {}, false, {}});
        EXPECT_EQ(run.run(port, compiled.bytecode.code), std::pair(run_end::ran_out, true));
        EXPECT_EQ(run.out.str(), "54321");
    }
    PortRun run;
    fast_stackmachine machine(&run.out);
    machine.set_program_text(compiled.bytecode.code);
    machine.interpret();
    EXPECT_TRUE(machine.ran_translated());
}

TEST(StackLimit, PlainLoopOnlyWhereTheProgramCannotOutgrowTheLimit) {
    using I = StackmachineInstruction;
    struct Case {
        const char* name;
        std::vector<StackmachineInstruction> program;
        std::uint64_t max_stack;
        bool plain;
    };
    const std::vector<Case> cases = {
        {"bounded, at the limit", {{I::Push, 1}, {I::Push, 2}, I::Add, I::PrintInt}, 2, true},
        {"bounded, past the limit", {{I::Push, 1}, {I::Push, 2}, I::Add, I::PrintInt}, 1, false},
        {"two depths at the loop", {{I::Push, 1}, {I::Jump, 0}}, 100, false},
    };
    for (const Case& c : cases) {
        PortRun run;
        run.options.max_stack = c.max_stack;
        cli::StackmachinePort port(cli::EngineChoice{Engine::Fast, {}, false, {}});
        EXPECT_EQ(run.run(port, c.program).second, c.plain) << c.name;
    }

    using namespace registermachine_isa;
    const std::vector<instruction> counting = {{R_CONST, 0, 3}, {R_DEC, 0, 0}, {R_JUMPGZ, 0, 1}};
    const std::vector<instruction> pushing = {{R_CONST, 0, 3}, {R_PUSH, 0, 0}, {HALT, 0, 0}};
    for (const bool grows : {false, true}) {
        PortRun run;
        cli::RegistermachinePort port;
        EXPECT_EQ(run.run(port, grows ? pushing : counting),
                  std::pair(grows ? run_end::halted : run_end::ran_out, !grows));
        PortRun inlined_run;
        cli::InlinedRegistermachinePort inlined;
        EXPECT_EQ(inlined_run.run(inlined, grows ? pushing : counting).second, !grows);
    }
}

TEST(StackLimit, MachinesWithoutAGrowingStackKeepThePlainLoop) {
    PortRun run;
    run.options.max_stack = 0;
    cli::MemorymachinePort memory;
    EXPECT_TRUE(run.run(memory, {0}).second);
    cli::BytesizedPort bytesized({});
    EXPECT_TRUE(run.run(bytesized, {}).second);
}

}  // namespace
}  // namespace vmlab
