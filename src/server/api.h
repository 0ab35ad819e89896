// The playground's JSON API, request in, answer out, without any socket: the server hands it
// each request read in full, and tests and the fuzz target call it in process.
//
//   GET  /, /app.js, ...   the page's files; only names in the built-in table are served
//   GET  /api/examples     the example programs of examples/, built in too
//   GET  /api/limits       the limits of options.h, so that the page can tell them
//   GET  /api/instructions the machines' instruction tables, so that the page explains them
//   POST /api/compile      {"source"} -> every view of its compilation
//   POST /api/run          {"machine", "text", ...} -> the recorded steps of a run
//   POST /api/time         {"source"} -> its run time on each engine
//
// Only this machine's pages may drive it: a request must name the served address (or
// localhost) as its Host, so that a page of another site whose name was pointed at this
// address (DNS rebinding) is refused; a POST must carry JSON and no Origin but the server's
// own, so that no other site's page can send one. Every POST runs in one of a few slots
// under the run limits, and running out of memory answers 503.
#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#if !VMLAB_SINGLE_THREADED
#include <semaphore>
#endif
#include <string>
#include <string_view>

#include "server/http.h"
#include "server/options.h"

namespace vmlab::server {

#if VMLAB_SINGLE_THREADED
// Where requests are answered one at a time (the static site's WebAssembly build, which has no
// threads), a count stands in for the semaphore: a request never waits for another.
class RunSlots {
public:
    explicit RunSlots(std::ptrdiff_t count) : free_(count) {}
    template <class Duration>
    bool try_acquire_for(Duration) {
        if (free_ == 0)
            return false;
        --free_;
        return true;
    }
    void release() { ++free_; }

private:
    std::ptrdiff_t free_;
};
#else
using RunSlots = std::counting_semaphore<>;
#endif

class Api {
public:
    explicit Api(ServerOptions options);

    // The port the server listens on, for the check of Host and Origin.
    void set_port(int port) { port_ = port; }

    // Any request, however malformed, gets an answer; nothing escapes but termination.
    HttpAnswer answer(const HttpRequest& request);

    const ServerOptions& options() const { return options_; }

private:
    ServerOptions options_;
    int port_;
    RunSlots slots_;
    nlohmann::json examples_;

    bool host_allowed(std::string_view host) const;
    HttpAnswer checked(const HttpRequest& request);
    HttpAnswer post(const HttpRequest& request, std::string_view route);
    nlohmann::json limits_view() const;
};

}  // namespace vmlab::server
