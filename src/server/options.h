// What the playground's server allows one request and all of them together.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "json/runs.h"

namespace vmlab::server {

// The largest compiled program the server builds: far below the command line's default, so
// that the views of a program (each instruction becomes a JSON record) stay a few tens of
// megabytes for the runs at once. A small body can ask for a lot of code (`==` compiles its
// operands twice), so the size is checked before any code is built.
inline constexpr std::uint64_t server_max_bytecode = 1u << 16;

// The machine memory one run may write (each machine has 400 MB, taken a page at a time as it
// is written): with runs_at_once runs at most, the runs hold at most 4 x 64 MiB between them.
inline constexpr std::uint64_t server_max_machine_memory = 64u << 20;

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 8080;  // 0 picks a free port
    std::size_t max_body = 256 * 1024;
    std::size_t max_head = 16 * 1024;  // request line and headers
    std::size_t threads = 8;           // requests answered at once
    std::size_t runs_at_once = 4;      // compilations, runs and timings at once, at most one
                                       // a core the process may use
    // Connections whose request is still arriving; one more is answered 503 at once.
    std::size_t max_pending = 64;
    // Requests read in full and waiting for a worker; one more is answered 503 at once.
    std::size_t max_queued = 16;
    std::chrono::milliseconds wait_for_run{3000};
    // A connection that sends nothing for this long is closed...
    std::chrono::milliseconds read_timeout{5000};
    // ...and one whose request has not arrived in full after this long is answered 408.
    std::chrono::milliseconds request_timeout{10000};
    // An answer the client has not taken in full after this long is dropped; it is written by
    // the thread that reads the requests, so a client that does not read holds no worker.
    std::chrono::milliseconds write_timeout{10000};
    // Bytes of answers made but not yet taken by their clients; past it a request read in full
    // is answered 503 at once, so that clients that do not read cannot pile answers up.
    std::size_t max_unsent = 256u << 20;
    // On stop, the answers in flight have this long to be made and sent.
    std::chrono::milliseconds stop_grace{1000};
    json::RunLimits limits{.max_bytecode = server_max_bytecode,
                           .max_machine_memory = server_max_machine_memory};
};

}  // namespace vmlab::server
