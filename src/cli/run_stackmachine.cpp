/*
 * Declares the options that fill an EngineChoice and runs a finished program with it. The option
 * callbacks write into the caller's EngineChoice during parsing, so it must outlive the parse and
 * be complete before run_stackmachine copies it into a port.
 */
#include "cli/run_stackmachine.h"

#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "cli/machine_command.h"

namespace vmlab::cli {

namespace {

// Profilers look for the map of a process under its id.
long process_id() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<long>(getpid());
#endif
}

}  // namespace

void add_engine_option(CLI::App& command, EngineChoice& engine) {
    std::vector<std::string> names;
    for (Engine each : {Engine::Jit, Engine::Fast, Engine::Reference}) {
        // Engines this build lacks are left out of both the help text and the accepted names.
        if (engine_available(each))
            names.emplace_back(engine_name(each));
    }
    // The callback dereferences the lookup without a test, relying on the check to have refused
    // every name outside the list first.
    command
        .add_option_function<std::string>(
            "--engine",
            [&engine](const std::string& name) { engine.engine = *engine_from_name(name); },
            "The engine that runs the bytecode, one of " + CLI::detail::join(names, ", ") +
                " (default " + std::string(engine_name(default_engine())) + ")")
        ->check(one_of(names))
        ->type_name("NAME");
    // The path is built with the real process id only when the flag is given; otherwise perf_map
    // stays empty. The help text shows PID in its place.
    command.add_flag_callback(
        "--perf-map", [&engine] { engine.perf_map = perf_map_path(std::to_string(process_id())); },
        "Name the native tier's code for profilers in " + perf_map_path("PID"));
    // The native tier's options are taken by every build, so that a command line (and the
    // manual) reads the same everywhere; without the tier there is nothing for them to change.
    command
        .add_option_function<std::string>(
            "--native-compiler",
            [&engine](const std::string& name) { engine.pipeline = name == "pipeline"; },
            "How the native tier compiles: translator (the default), or pipeline, the optimizing "
            "compiler that vmlab ir and vmlab asm show")
        ->check(one_of({"translator", "pipeline"}))
        ->type_name("NAME");
    // Each use takes exactly one name, so a word after it is not swallowed as a second pass.
    // Repeated uses are all collected: "--disable-pass a --disable-pass b" gives both.
    command
        .add_option_function<std::vector<std::string>>(
            "--disable-pass",
            [&engine](const std::vector<std::string>& names) {
                // Inserting into a set makes a repeated name harmless. The names are not checked
                // here.
                engine.disabled_passes.insert(names.begin(), names.end());
            },
            "Leave the pipeline's pass named PASS out (repeatable; vmlab ir --passes lists them)")
        ->type_name("PASS")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

int run_stackmachine(Console& console, const SourceFile& source,
                     Assembled<std::vector<StackmachineInstruction>> program,
                     const RunOptions& options, const EngineChoice& engine) {
    // The port is local, so its machine lasts only for this run.
    StackmachinePort port(engine);
    return run_program(console, source, port, std::move(program), options);
}

}  // namespace vmlab::cli
