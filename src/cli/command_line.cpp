// The entry point of the command line: parses the arguments, runs the one subcommand they
// name, and turns every way out (usage error, failed write, memory that ran out) into a
// message and an exit status.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/file_output.h"

namespace vmlab::cli {

namespace {

int parse_and_run(int argc, const char* const* argv, Console& console) {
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
        console.err << app.help();
        return exit_usage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0)
            return app.exit(error, console.out, console.err);  // --help, --version
        console.err << "vmlab: error: " + std::string(error.what()) +
                           "\nRun with --help for more information.\n";
        return exit_usage;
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
        say(console, "vmlab: error: out of memory while " + console.activity + "\n");
        return console.out.bad() ? report_output_failure(console) : exit_usage;
    } catch (const std::exception& error) {
        clear_masks(console);
        console.out.flush();
        say(console, "vmlab: error: " + std::string(error.what()) + "\n");
        return console.out.bad() ? report_output_failure(console) : exit_fault;
    }
}

}  // namespace vmlab::cli
