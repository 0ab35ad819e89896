// help: the general help, or with a subcommand's name the help of that subcommand, the same
// text as `vmlab SUBCOMMAND --help`.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/exit_status.h"
#include "util/suggest.h"

namespace vmlab::cli {

namespace {

int help_command(Console& console, const CLI::App& app, const std::string& name) {
    if (name.empty()) {
        // app.help() would show the help of the subcommand being run, this one.
        console.out << app.get_formatter()->make_help(&app, app.get_name(),
                                                      CLI::AppFormatMode::Normal);
        return exit_success;
    }
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (command->get_name() == name) {
            // The prefix is what the command's own --help shows: "Usage: vmlab run ...".
            console.out << command->help(app.get_name());
            return exit_success;
        }
        names.push_back(command->get_name());
    }
    std::string message = "no help for '" + printable_name(name) + "': it is not a subcommand";
    const std::vector<std::string_view> known(names.begin(), names.end());
    if (auto nearest = nearest_word(name, known))
        message += "; did you mean '" + std::string(*nearest) + "'?";
    console.err << command_line_error(console.err, message);
    return exit_usage;
}

}  // namespace

void add_help_command(CLI::App& app, Action& action) {
    auto name = std::make_shared<std::string>();
    CLI::App* help = app.add_subcommand(
        "help", "Show the help of a subcommand (as SUBCOMMAND --help does), or this help");
    help->add_option("SUBCOMMAND", *name, "The subcommand to explain")->type_name("");
    when_chosen(*help, action, name, [&app](Console& console, const std::string& chosen) {
        return help_command(console, app, chosen);
    });
}

}  // namespace vmlab::cli
