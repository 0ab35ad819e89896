// serve: the playground's web server on a local address, until interrupted.
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/exit_status.h"
#include "server/server.h"

namespace vmlab::cli {

namespace {

struct ServeOptions {
    // The default is the loopback address, which other computers cannot reach; serving them takes
    // an explicit --host.
    std::string host = "127.0.0.1";
    int port = 8080;
};

int serve_command(Console& console, const ServeOptions& options) {
    server::ServerOptions chosen;
    chosen.host = options.host;
    chosen.port = options.port;
    server::Server server(chosen);
    std::string problem;
    // Binding comes before the message below, which prints the port that bind returned and not the
    // one asked for: with --port 0 the number is known only now. An empty result ends the command
    // with the text left in problem.
    const std::optional<int> port = server.bind(problem);
    if (!port) {
        console.err << command_line_error(console.err, problem);
        return exit_usage;
    }
    const bool any = options.host == "0.0.0.0" || options.host == "::";
    console.err << "vmlab: serving the playground at http://"
                << (any ? std::string("127.0.0.1") : options.host) << ':' << *port
                << "/ (press Ctrl-C to stop)\n";
    console.err.flush();
    server.stop_on_signals();  // the answers in flight are finished, then the exit is clean
    server.serve();
    return 0;
}

}  // namespace

void add_serve_command_in_process(CLI::App& app, Action& action) {
    auto options = std::make_shared<ServeOptions>();
    CLI::App* serve = app.add_subcommand("serve", "Serve the web playground on a local address");
    serve->add_option("--host", options->host, "Address to listen on (default 127.0.0.1)")
        ->type_name("ADDR");
    serve
        ->add_option("--port", options->port,
                     "Port to listen on, from 0 to 65535 (default " +
                         std::to_string(options->port) + "; 0 picks a free one)")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // At most five digits keep std::stoi within int, so it cannot throw: 99999
                // converts and then fails the range test. The length counts leading zeros too, so
                // 00080 is accepted as 80 while 000080 is refused.
                const bool digits = !text.empty() && text.size() <= 5 &&
                                    text.find_first_not_of("0123456789") == std::string::npos;
                // For a CLI11 validator an empty string means the value is accepted; other text is
                // the error message.
                if (digits && std::stoi(text) <= 65535)
                    return {};
                return "expected a port from 0 to 65535 but found '" + text + "'";
            },
            ""));
    when_chosen(*serve, action, options, serve_command);
}

}  // namespace vmlab::cli
