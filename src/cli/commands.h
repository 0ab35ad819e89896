// The subcommands. Each add_* function declares one or more subcommands on the application;
// when the command line names one, its callback stores in `action` the work to do, which the
// entry point runs once parsing is over and which returns the exit status.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>

#include "cli/console.h"

namespace vmlab::cli {

using Action = std::function<int(Console&)>;

// Makes `command`, when the command line names it, store in `action` the call of
// work(console, options) with the options as parsing left them.
template <class Options, class Work>
void when_chosen(CLI::App& command, Action& action, std::shared_ptr<Options> options, Work work) {
    command.callback([&action, options, work] {
        action = [options, work](Console& console) { return work(console, *options); };
    });
}

void add_language_commands(CLI::App& app, Action& action);        // run, tokens, ast, bytecode
void add_stackmachine_command(CLI::App& app, Action& action);     // sm
void add_registermachine_command(CLI::App& app, Action& action);  // reg
void add_bytesized_command(CLI::App& app, Action& action);        // si
void add_memorymachine_command(CLI::App& app, Action& action);    // mem
void add_serve_command(CLI::App& app, Action& action);            // serve (serve_launcher.cpp)
void add_native_commands(CLI::App& app, Action& action);          // ir, asm
void add_help_command(CLI::App& app, Action& action);             // help [SUBCOMMAND]

// serve with the server in this process (commands_serve.cpp, linked only into the programs that
// hold the server); add_serve_command declares it in place of the launcher once this is set.
void add_serve_command_in_process(CLI::App& app, Action& action);
extern void (*in_process_serve)(CLI::App& app, Action& action);

}  // namespace vmlab::cli
