// The entry point of the command line: parses the arguments, runs the one subcommand they
// name, and turns every way out (usage error, failed write, memory that ran out) into a
// message and an exit status.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/diagnostics.h"
#include "cli/exit_status.h"
#include "cli/file_output.h"
#include "cli/run_options.h"
#include "cli/version.h"
#include "util/suggest.h"

namespace vmlab::cli {

namespace {

// ---- Words of the command line that were not understood -------------------------------------

std::string in_quotes(std::string_view word) {
    return "'" + printable_name(word) + "'";
}

std::string did_you_mean(std::string_view word, const std::vector<std::string>& known) {
    std::vector<std::string_view> views(known.begin(), known.end());
    if (auto nearest = nearest_word(word, views))
        return "; did you mean " + in_quotes(*nearest) + "?";
    return {};
}

std::vector<CLI::App*> subcommands_of(CLI::App& app) {
    return app.get_subcommands([](CLI::App*) { return true; });
}

CLI::App* find_subcommand(CLI::App& app, const std::string& name) {
    for (CLI::App* command : subcommands_of(app)) {
        if (command->get_name() == name)
            return command;
    }
    return nullptr;
}

std::vector<std::string> subcommand_names(CLI::App& app) {
    std::vector<std::string> names;
    for (CLI::App* command : subcommands_of(app))
        names.push_back(command->get_name());
    return names;
}

std::vector<std::string> option_names(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& name : option->get_lnames())
            names.push_back("--" + name);
        for (const std::string& name : option->get_snames())
            names.push_back("-" + name);
    }
    return names;
}

// "--name=value" names "--name"; "-eTEXT" names "-e".
std::string option_word(std::string_view argument) {
    if (argument.substr(0, 2) == "--")
        return std::string(argument.substr(0, argument.find('=')));
    return std::string(argument.substr(0, 2));
}

bool takes_value(const CLI::Option& option) {
    return option.get_items_expected_max() != 0;
}

bool is_flag_of_help(std::string_view argument) {
    return argument == "-h" || argument == "--help" || argument == "--version";
}

// The subcommand that usually reads a file of this name, for "did you mean 'vmlab run x'".
std::string subcommand_for_file(std::string_view name) {
    const auto dot = name.rfind('.');
    const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
    for (const char* command : {"sm", "reg", "si", "mem"}) {
        if (extension == command)
            return command;
    }
    return "run";
}

bool looks_like_a_file(std::string_view word) {
    return word == "-" || word.find('.') != std::string_view::npos ||
           word.find('/') != std::string_view::npos;
}

// 'a', 'b' or 'c' (with `last` "and": 'a', 'b' and 'c').
std::string listed(const std::vector<std::string>& words, const char* last = "and") {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            text += i + 1 == words.size() ? std::string(" ") + last + " " : std::string(", ");
        text += in_quotes(words[i]);
    }
    return text;
}

// "did you mean '--trace'?" for a word of one letter: the long options that begin with it.
std::string did_you_mean_short(std::string_view word, const CLI::App& command) {
    std::vector<std::string> starting;
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            if (word.size() == 2 && !name.empty() && name[0] == word[1])
                starting.push_back("--" + name);
        }
    }
    if (starting.empty() || starting.size() > 3)
        return {};
    return "; did you mean " + listed(starting, "or") + "?";
}

std::string unknown_option(const std::string& word, const CLI::App& command,
                           const std::string& where) {
    const bool short_option = word.size() == 2 && word[0] == '-' && word[1] != '-';
    return "unknown option " + in_quotes(word) + where +
           (short_option ? did_you_mean_short(word, command)
                         : did_you_mean(word, option_names(command)));
}

// An option that holds one value, given again, is an error rather than a choice of the last:
// the two values may be two intentions.
bool holds_one_value(const CLI::Option& option) {
    return option.get_items_expected_max() == 1 &&
           option.get_multi_option_policy() == CLI::MultiOptionPolicy::Throw;
}

std::string given_again(const std::string& word, int times) {
    return "option " + in_quotes(word) + " is given " +
           (times == 2 ? std::string("twice") : std::to_string(times) + " times") +
           "; it takes one value";
}

// What CLI11 would say least helpfully: a word that names no subcommand, an option that the
// subcommand does not have (perhaps another one does, or it belongs after the subcommand), a
// value given to an option that takes none, and an option whose value is missing (CLI11 would
// take the operand for it). Options may stand before or after the operand. Found before
// parsing; nothing when all is well.
std::optional<std::string> misplaced_word(CLI::App& app, const std::vector<std::string>& args) {
    std::size_t i = 1;
    while (i < args.size() && args[i].size() > 1 && args[i][0] == '-' && args[i] != "--") {
        const std::string word = option_word(args[i]);
        const CLI::Option* option = app.get_option_no_throw(word);
        if (option == nullptr) {
            for (CLI::App* command : subcommands_of(app)) {
                if (command->get_option_no_throw(word) == nullptr)
                    continue;
                std::size_t named = i + 1;
                while (named < args.size() && find_subcommand(app, args[named]) == nullptr)
                    ++named;
                std::string example = "'vmlab";
                for (std::size_t k = 1; k < args.size(); ++k) {
                    if (k != i)
                        example += " " + printable_name(args[k]);
                    if (k == named)
                        example += " " + printable_name(args[i]);
                }
                if (named >= args.size())
                    example = "'vmlab SUBCOMMAND " + printable_name(args[i]) + " FILE";
                example += "'";
                return "option " + in_quotes(word) + " goes after the subcommand, as in " + example;
            }
            return unknown_option(word, app, "");
        }
        i += takes_value(*option) && args[i].find('=') == std::string::npos ? 2 : 1;
    }
    if (i >= args.size() || args[i] == "--") {
        for (const std::string& argument : args) {
            if (is_flag_of_help(argument))
                return std::nullopt;
        }
        return std::string(
            "a subcommand is needed, as in 'vmlab run prog.vml'; 'vmlab --help' "
            "lists them");
    }
    const std::string& name = args[i];
    CLI::App* command = find_subcommand(app, name);
    if (command == nullptr) {
        std::string hint = did_you_mean(name, subcommand_names(app));
        if (hint.empty() && looks_like_a_file(name))
            hint = "; to run it: 'vmlab " + subcommand_for_file(name) + " " + printable_name(name) +
                   "'";
        return "unknown subcommand " + in_quotes(name) + hint;
    }
    if (command->get_prefix_command())
        return std::nullopt;  // its arguments are another program's to read
    const std::string where = " for '" + name + "'";
    std::vector<std::pair<const CLI::Option*, int>> given;  // options that hold one value
    const auto count_given = [&given](const CLI::Option* option) {
        for (auto& [seen, times] : given) {
            if (seen == option)
                return ++times;
        }
        given.emplace_back(option, 1);
        return 1;
    };
    for (++i; i < args.size(); ++i) {
        const std::string& argument = args[i];
        if (argument == "--")
            return std::nullopt;  // operands only from here
        if (argument.size() < 2 || argument[0] != '-')
            continue;  // the operand
        const std::string word = option_word(argument);
        const CLI::Option* option = command->get_option_no_throw(word);
        if (option == nullptr) {
            std::vector<std::string> owners;
            for (CLI::App* other : subcommands_of(app)) {
                if (other != command && other->get_option_no_throw(word) != nullptr)
                    owners.push_back(other->get_name());
            }
            if (!owners.empty())
                return "option " + in_quotes(word) + " belongs to " + listed(owners) +
                       ", not to '" + name + "'";
            return unknown_option(word, *command, where);
        }
        const std::size_t equals = argument.find('=');
        if (holds_one_value(*option)) {
            if (const int times = count_given(option); times > 1) {
                int all = times;
                for (std::size_t k = i + 1; k < args.size() && args[k] != "--"; ++k) {
                    if (args[k].size() > 1 && args[k][0] == '-' &&
                        command->get_option_no_throw(option_word(args[k])) == option)
                        ++all;
                }
                return given_again(word, all);
            }
        }
        if (!takes_value(*option)) {
            if (equals != std::string::npos && word.starts_with("--")) {
                const bool json = argument.substr(equals + 1) == "json" &&
                                  command->get_option_no_throw("--format") != nullptr;
                return "option " + in_quotes(word) + " takes no value; write '" + word +
                       (json ? " --format=json' for JSON" : "'");
            }
            continue;
        }
        if (equals != std::string::npos) {
            if (equals + 1 == argument.size())
                return "option " + in_quotes(word) + " needs a value after '='";
        } else if (word.size() == argument.size()) {
            ++i;  // the value is the next word
            if (i >= args.size())
                return "option " + in_quotes(word) + " needs a value";
        }
    }
    return std::nullopt;
}

// CLI11's own words for what misplaced_word lets through, in the words of the other messages.
std::string parse_error_text(const CLI::ParseError& error, const CLI::App& app) {
    const std::string what = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        const std::string marker = "expected: ";
        const auto at = what.find(marker);
        const std::string extra = at == std::string::npos ? "" : what.substr(at + marker.size());
        const std::string word = in_quotes(extra.substr(0, extra.find(' ')));
        if (app.got_subcommand("help"))
            return "'help' takes one SUBCOMMAND, but " + word + " follows it";
        return "one FILE is read, but " + word + " follows it";
    }
    // Whatever misplaced_word did not see (an option before the subcommand), in its words.
    const std::string mismatch = ": At Most 1 required but received ";
    if (const auto at = what.find(mismatch);
        dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && at != std::string::npos) {
        std::string word = what.substr(0, at);
        if (!word.starts_with("-"))
            word = "--" + word;
        return given_again(word, std::atoi(what.c_str() + at + mismatch.size()));
    }
    return what;
}

// ---- Colour ----------------------------------------------------------------------------------

enum class ColourChoice { automatic, always, never };

// --color is read before the rest, so that even a usage error follows it.
ColourChoice colour_choice(const std::vector<std::string>& args) {
    ColourChoice choice = ColourChoice::automatic;
    for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
        std::string value;
        if (args[i].rfind("--color=", 0) == 0)
            value = args[i].substr(8);
        else if (args[i] == "--color" && i + 1 < args.size())
            value = args[i + 1];
        if (value == "always")
            choice = ColourChoice::always;
        else if (value == "never")
            choice = ColourChoice::never;
        else if (value == "auto")
            choice = ColourChoice::automatic;
    }
    return choice;
}

// --format=json is read before the rest too, so that every diagnostic of the run, a usage
// error included, is a JSON line.
bool json_asked(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] == "--format=json" ||
            (args[i] == "--format" && i + 1 < args.size() && args[i + 1] == "json"))
            return true;
    }
    return false;
}

bool use_colour(ColourChoice choice, const Console& console) {
    switch (choice) {
        case ColourChoice::always: return true;
        case ColourChoice::never: return false;
        case ColourChoice::automatic: return console.err_is_terminal && !console.no_colour;
    }
    return false;
}

void add_colour_option(CLI::App& command) {
    command
        .add_option("--color",
                    "Colour the diagnostics: auto (on a terminal, unless NO_COLOR is "
                    "set), always or never")
        ->check(one_of({"auto", "always", "never"}))
        ->type_name("WHEN");
}

// ---- Parsing ---------------------------------------------------------------------------------

int parse_and_run(int argc, const char* const* argv, Console& console) {
    CLI::App app("vmlab: compiler, assemblers and interpreters of a tiny prefix-notation language",
                 "vmlab");
    app.set_version_flag("--version", version_line());
    app.require_subcommand(1);
    app.fallthrough(false);
    // The options are the same on every system: on Windows "/path" stays a file name, not an
    // option (the subcommands take this from the app as they are made).
    app.allow_windows_style_options(false);

    Action action;
    add_language_commands(app, action);
    add_native_commands(app, action);
    add_stackmachine_command(app, action);
    add_registermachine_command(app, action);
    add_bytesized_command(app, action);
    add_memorymachine_command(app, action);
    add_serve_command(app, action);
    add_help_command(app, action);
    add_colour_option(app);
    for (CLI::App* command : subcommands_of(app))
        add_colour_option(*command);

    const std::vector<std::string> args(argv, argv + argc);
    enable_colour(console.err, use_colour(colour_choice(args), console));
    enable_json_diagnostics(console.err, json_asked(args));
    if (argc <= 1) {
        console.err << app.help();
        return exit_usage;
    }
    const auto usage_error = [&console](const std::string& message) {
        console.err << command_line_error(console.err, message) +
                           (json_diagnostics(console.err)
                                ? ""
                                : "Run with --help for more information.\n");
        return exit_usage;
    };
    if (auto problem = misplaced_word(app, args))
        return usage_error(*problem);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0)
            return app.exit(error, console.out, console.err);  // --help, --version
        return usage_error(parse_error_text(error, app));
    }
    return action ? action(console) : exit_usage;
}

// The reason a stream's writes failed, when its buffer kept it.
int write_error(const std::ostream& stream) {
    const auto* file = dynamic_cast<const FileOutput*>(stream.rdbuf());
    return file != nullptr ? file->error() : 0;
}

// Best effort: the stream that failed, or both, may take nothing more.
void say(Console& console, const std::string& message) {
    console.err.clear(console.err.rdstate() & ~std::ios::badbit & ~std::ios::failbit);
    if (write_error(console.err) == 0)
        console.err << message << std::flush;
}

int report_output_failure(Console& console) {
    const bool out_failed = console.out.bad();
    const int error = write_error(out_failed ? console.out : console.err);
    // A reader that went away (| head) has all it wanted: stop without a word.
    if (error == EPIPE)
        return exit_usage;
    const std::string reason = error != 0 ? std::strerror(error) : "write error";
    if (out_failed)
        say(console, "vmlab: error: cannot write to standard output: " + reason + "\n");
    else
        say(console, "vmlab: error: cannot write to standard error: " + reason + "\n");
    return exit_usage;
}

// Makes a failed write throw, so that a program printing in a loop stops at the first one,
// and restores the streams' own setting afterwards.
class ThrowOnFailedWrite {
public:
    explicit ThrowOnFailedWrite(Console& console)
        : console_(console),
          out_mask_(console.out.exceptions()),
          err_mask_(console.err.exceptions()) {
        console.out.exceptions(std::ios::badbit);
        console.err.exceptions(std::ios::badbit);
    }
    ~ThrowOnFailedWrite() {
        console_.out.exceptions(out_mask_);
        console_.err.exceptions(err_mask_);
    }
    ThrowOnFailedWrite(const ThrowOnFailedWrite&) = delete;
    ThrowOnFailedWrite& operator=(const ThrowOnFailedWrite&) = delete;

private:
    Console& console_;
    std::ios::iostate out_mask_;
    std::ios::iostate err_mask_;
};

void clear_masks(Console& console) {
    console.out.exceptions(std::ios::goodbit);
    console.err.exceptions(std::ios::goodbit);
}

}  // namespace

int run_command_line(int argc, const char* const* argv, Console& console) {
    ThrowOnFailedWrite guard(console);
    try {
        const int status = parse_and_run(argc, argv, console);
        console.out.flush();
        console.err.flush();
        return status;
    } catch (const std::ios_base::failure&) {
        clear_masks(console);
        return report_output_failure(console);
    } catch (const std::bad_alloc&) {
        clear_masks(console);
        console.out.flush();
        say(console, command_line_error(console.err, "out of memory while " + console.activity));
        return console.out.bad() ? report_output_failure(console) : exit_usage;
    } catch (const std::exception& error) {
        clear_masks(console);
        console.out.flush();
        say(console, command_line_error(console.err, error.what()));
        return console.out.bad() ? report_output_failure(console) : exit_fault;
    }
}

}  // namespace vmlab::cli
