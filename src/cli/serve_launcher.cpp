// serve as the command line declares it: the server and the libraries it needs (HTTP, TLS,
// compression, threads) live in a program of their own, vmlab-serve, installed beside vmlab,
// so that every other subcommand starts without loading them. `vmlab serve ARGS` becomes that
// program with the same arguments, in place of this process (its output, signals and exit
// status are the command's own). A build that links the server in (where no such program is
// built) sets in_process_serve instead.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/exit_status.h"

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#define VMLAB_SERVE_BY_EXEC 1
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
#endif

namespace vmlab::cli {

void (*in_process_serve)(CLI::App& app, Action& action) = nullptr;

namespace {

constexpr const char* server_program = "vmlab-serve";

#ifdef VMLAB_SERVE_BY_EXEC

// The path of the running program as the system knows it (never looked up through PATH).
std::string own_path() {
#if defined(__APPLE__)
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string path(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0)
        return {};
    path.resize(std::strlen(path.c_str()));
    return path;
#else
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size())
        return {};
    path.resize(static_cast<std::size_t>(length));
    return path;
#endif
}

int launch(Console& console, const std::vector<std::string>& arguments) {
    const std::string self = own_path();
    const std::size_t slash = self.rfind('/');
    if (slash == std::string::npos) {
        console.err << "vmlab: error: cannot find the directory of this program, where "
                    << server_program << " should be\n";
        return exit_usage;
    }
    const std::string program = self.substr(0, slash + 1) + server_program;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    console.out.flush();
    console.err.flush();
    execv(program.c_str(), argv.data());
    const int error = errno;
    console.err << "vmlab: error: cannot run " << program << ": " << std::strerror(error)
                << " (vmlab serve runs it; install it beside vmlab)\n";
    return exit_usage;
}

#else

int launch(Console& console, const std::vector<std::string>&) {
    console.err << "vmlab: error: this build has no server\n";
    return exit_usage;
}

#endif

}  // namespace

void add_serve_command(CLI::App& app, Action& action) {
    if (in_process_serve != nullptr)
        return in_process_serve(app, action);
    CLI::App* serve = app.add_subcommand("serve", "Serve the web playground on a local address");
    // Every argument after `serve`, --help included, is the server program's to read.
    serve->prefix_command();
    serve->set_help_flag();
    serve->footer("Options: see `vmlab serve --help`.");
    serve->callback([&action, &app, serve] {
        std::vector<std::string> arguments = {"serve"};
        // --color (before or after `serve`) is read here, not forwarded with the rest.
        for (const CLI::App* owner :
             {static_cast<const CLI::App*>(&app), static_cast<const CLI::App*>(serve)}) {
            const CLI::Option* colour = owner->get_option_no_throw("--color");
            if (colour != nullptr && colour->count() > 0)
                arguments.push_back("--color=" + colour->as<std::string>());
        }
        for (const std::string& argument : serve->remaining())
            arguments.push_back(argument);
        action = [arguments](Console& console) { return launch(console, arguments); };
    });
}

}  // namespace vmlab::cli
