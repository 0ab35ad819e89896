// serve: the playground's web server on a local address, until interrupted.
#include <memory>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "server/server.h"

namespace vmlab::cli {

namespace {

struct ServeOptions {
    std::string host = "127.0.0.1";
    int port = 8080;
};

int serve_command(Console& console, const ServeOptions& options) {
    server::ServerOptions chosen;
    chosen.host = options.host;
    chosen.port = options.port;
    server::Server server(chosen);
    std::string problem;
    const std::optional<int> port = server.bind(problem);
    if (!port) {
        console.err << "vmlab: error: " << problem << '\n';
        return exit_usage;
    }
    const bool any = options.host == "0.0.0.0" || options.host == "::";
    console.err << "vmlab: serving the playground at http://"
                << (any ? std::string("127.0.0.1") : options.host) << ':' << *port
                << "/ (press Ctrl-C to stop)\n";
    console.err.flush();
    server.serve();
    return 0;
}

}  // namespace

void add_serve_command_in_process(CLI::App& app, Action& action) {
    auto options = std::make_shared<ServeOptions>();
    CLI::App* serve = app.add_subcommand("serve", "Serve the web playground on a local address");
    serve->add_option("--host", options->host, "Address to listen on (default 127.0.0.1)");
    serve->add_option("--port", options->port, "Port to listen on; 0 picks a free one")
        ->check(CLI::Range(0, 65535));
    when_chosen(*serve, action, options, serve_command);
}

}  // namespace vmlab::cli
