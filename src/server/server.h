// The playground's HTTP server: the API of api.h on a local address.
//
// One thread accepts connections and reads their requests as the bytes arrive, all at once
// (poll), under a cap on the head and the body and time-outs between bytes and for the whole
// request; only a request read in full goes to one of a fixed number of workers, so a slow or
// silent client never holds a worker. Past a bound on the connections still arriving or on
// the requests waiting for a worker, a connection is answered 503 at once. Every answer
// closes its connection.
//
// Nothing a request sends names a file: the server reads and writes none.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "server/options.h"

namespace vmlab::server {

class Server {
public:
    explicit Server(ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the address; the port bound (the one picked when port is 0), or nothing with a
    // message in `problem` ("cannot listen on HOST:PORT: address already in use"). A port
    // another program listens on is refused: the socket is never shared.
    std::optional<int> bind(std::string& problem);
    // Answers requests until stop(); call after bind().
    void serve();
    // Safe from any thread and from a signal handler, also before serve() has started. The
    // answers in flight get ServerOptions::stop_grace to be made and sent; serve() returns
    // then.
    void stop();
    // SIGINT and SIGTERM stop this server as stop() does (a second one ends the process at
    // once). For one server a process.
    void stop_on_signals();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vmlab::server
