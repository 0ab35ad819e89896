// vmlab: the command line of the tool chain, on the process's own descriptors. Built twice:
// as vmlab, and with the server linked in (VMLAB_SERVE_IN_PROCESS) as the program that
// `vmlab serve` runs.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/file_output.h"

int main(int argc, char** argv) {
#ifdef VMLAB_SERVE_IN_PROCESS
    vmlab::cli::in_process_serve = vmlab::cli::add_serve_command_in_process;
#endif
#ifdef SIGPIPE
    // A reader that goes away (`vmlab run prog.vml | head`) makes a write fail with EPIPE, which
    // ends the run with the status the documentation gives, rather than the signal ending the
    // process, whatever disposition the shell passed on. vmlab-serve writes to sockets with
    // MSG_NOSIGNAL, and the ignored signal carries over to it when `vmlab serve` starts it.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    vmlab::cli::keep_standard_descriptors_taken();
    vmlab::cli::prepare_standard_streams();
    std::vector<std::string> arguments = vmlab::cli::utf8_arguments(argc, argv);
#ifdef VMLAB_SERVER_PROGRAM
    // Run by itself, vmlab-serve is the server: `vmlab-serve --port 8000` is `vmlab serve
    // --port 8000`. `vmlab serve` starts it with the whole command line, "serve" in it.
    if (std::find(arguments.begin() + 1, arguments.end(), "serve") == arguments.end() &&
        !(arguments.size() == 2 && arguments[1] == "--version"))
        arguments.insert(arguments.begin() + 1, "serve");
#endif
    std::vector<const char*> words;
    for (const std::string& argument : arguments)
        words.push_back(argument.c_str());
    words.push_back(nullptr);
    // Standard output is buffered in large blocks; standard error writes each message whole,
    // as it comes, so that it keeps its place after what was flushed before it.
    vmlab::cli::FileOutput out_buffer(1, 1 << 16);
    vmlab::cli::FileOutput err_buffer(2, 0);
    std::ostream out(&out_buffer);
    std::ostream err(&err_buffer);
    // On one terminal the two streams are read as one: what the program printed is flushed
    // before every message or trace line (the tie), and a message after a partial line of
    // output starts on a new line. Pipes and files keep their bytes exactly as they were.
    vmlab::cli::SharedTerminal terminal;
    if (vmlab::cli::same_terminal(1, 2)) {
        out_buffer.share_terminal(&terminal);
        err_buffer.share_terminal(&terminal);
        err.tie(&out);
    }
    vmlab::cli::Console console{out, err, std::nullopt};
    console.err_is_terminal = vmlab::cli::shows_colour(2);
    const char* no_colour = std::getenv("NO_COLOR");
    console.no_colour = no_colour != nullptr && *no_colour != '\0';
    return vmlab::cli::run_command_line(static_cast<int>(arguments.size()), words.data(), console);
}
