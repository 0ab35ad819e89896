// vmlab: the command line of the tool chain. Parses the arguments, runs the one subcommand
// they name, and turns every way out (usage error, allocation failure) into an exit status.
#include <CLI/CLI.hpp>
#include <iostream>
#include <new>

#include "cli/commands.h"
#include "cli/exit_status.h"

namespace vmlab::cli {

namespace {

int run_command_line(int argc, char** argv) {
    CLI::App app("vmlab: compiler, assemblers and interpreters of a tiny prefix-notation language",
                 "vmlab");
    app.set_version_flag("--version", "vmlab " VMLAB_VERSION);
    app.require_subcommand(1);
    app.fallthrough(false);

    Action action;
    add_language_commands(app, action);
    add_stackmachine_command(app, action);
    add_registermachine_command(app, action);
    add_bytesized_command(app, action);
    add_memorymachine_command(app, action);
    add_serve_command(app, action);

    if (argc <= 1) {
        std::cerr << app.help();
        return exit_usage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0)
            return app.exit(error);  // --help, --version
        std::cerr << "vmlab: error: " << error.what()
                  << "\nRun with --help for more information.\n";
        return exit_usage;
    }
    return action ? action() : exit_usage;
}

}  // namespace

}  // namespace vmlab::cli

int main(int argc, char** argv) {
    // The machines write with operator<<; unsynchronised streams buffer it.
    std::ios::sync_with_stdio(false);
    try {
        const int status = vmlab::cli::run_command_line(argc, argv);
        std::cout.flush();
        return status;
    } catch (const std::bad_alloc&) {
        std::cout.flush();
        std::cerr << "vmlab: error: out of memory\n";
        return vmlab::cli::exit_fault;
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "vmlab: error: " << error.what() << '\n';
        return vmlab::cli::exit_fault;
    }
}
