// The playground's HTTP server: the page (built into the program) and a small JSON API over
// the tool chain and the machines.
//
//   GET  /, /app.js, ...   the page's files; only names in the built-in table are served
//   GET  /api/examples     the example programs of examples/, built in too
//   GET  /api/limits       the limits below, so that the page can tell them
//   POST /api/compile      {"source"} -> every view of its compilation
//   POST /api/run          {"machine", "text", ...} -> the recorded steps of a run
//   POST /api/time         {"source"} -> its run time on each engine
//
// Nothing a request sends names a file: the server reads and writes none. Limits keep it up
// under any input: a cap on the request body, the run limits of json/runs.h per request, a
// fixed number of worker threads and of runs at once (a request that waits too long for one is
// answered 503), and socket time-outs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "json/runs.h"

namespace vmlab::server {

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 8080;  // 0 picks a free port
    std::size_t max_body = 256 * 1024;
    std::size_t threads = 8;       // connections served at once
    std::size_t runs_at_once = 4;  // compilations and runs at once
    std::chrono::milliseconds wait_for_run{3000};
    std::chrono::seconds io_timeout{10};
    std::uint64_t max_code = 1 << 16;  // instructions a compiled program may have
    json::RunLimits limits;
};

class Server {
public:
    explicit Server(ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the address; the port bound (the one picked when port is 0), or nothing with a
    // message in `problem`.
    std::optional<int> bind(std::string& problem);
    // Answers requests until stop(); call after bind().
    void serve();
    // Safe from any thread, also before serve() has started listening.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vmlab::server
