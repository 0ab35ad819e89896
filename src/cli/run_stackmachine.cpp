#include "cli/run_stackmachine.h"

#include "cli/machine_command.h"

namespace vmlab::cli {

void add_engine_option(CLI::App& command, Engine& engine) {
    command
        .add_option_function<std::string>(
            "--engine",
            [&engine](const std::string& name) {
                engine = name == "reference" ? Engine::reference : Engine::fast;
            },
            "The engine that runs the bytecode: fast (default) or reference")
        ->check(CLI::IsMember({"fast", "reference"}))
        ->type_name("NAME");
}

int run_stackmachine(Console& console, const SourceFile& source,
                     Assembled<std::vector<StackmachineInstruction>> program,
                     const RunOptions& options, Engine engine) {
    StackmachinePort port(engine);
    return run_program(console, source, port, std::move(program), options);
}

}  // namespace vmlab::cli
