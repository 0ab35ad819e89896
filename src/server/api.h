// The playground's JSON API, request in, answer out, without any socket: the server hands it
// each request read in full, and tests and the fuzz target call it in process.
//
//   GET  /, /app.js, ...   the page's files; only names in the built-in table are served
//   GET  /api/examples     the example programs of examples/, built in too
//   GET  /api/limits       the limits of options.h, so that the page can tell them
//   GET  /api/instructions every machine's instruction table, to explain each instruction
//   POST /api/compile      {"source"} -> every view of its compilation
//   POST /api/run          {"machine", "text", ...} -> the recorded steps of a run
//   POST /api/time         {"source"} -> its run time on each engine
//
// Only this machine's pages may drive it: a request must name the served address (or
// localhost) as its Host, so that a page of another site whose name was pointed at this
// address (DNS rebinding) is refused; a POST must carry JSON and no Origin but the server's
// own, so that no other site's page can send one. Every POST runs in one of a few slots
// under the run limits, and running out of memory answers 503, as does a run that writes more
// machine memory than its cap (so the runs at once hold at most their slots times the cap)
// and a compilation whose time is up, stopped between its stages.
//
// Nothing here needs a thread: the slots are the threaded server's (server/run_slots.cpp), and
// an Api made without them answers one request at a time as its caller hands them over (as
// a page's own module does).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "server/http.h"
#include "server/options.h"

namespace vmlab::server {

// What bounds the runs at once of a server answering from many threads.
class RunSlots {
public:
    virtual ~RunSlots() = default;
    // True when a slot was had within `wait`; it is then given back by leave().
    virtual bool enter(std::chrono::milliseconds wait) = 0;
    virtual void leave() = 0;
};

// `count` slots (at least one), each taken by one thread at a time.
std::unique_ptr<RunSlots> counted_run_slots(std::size_t count);

class Api {
public:
    // With options.runs_at_once slots, for a server answering from many threads.
    explicit Api(ServerOptions options) : Api(options, counted_run_slots(options.runs_at_once)) {}
    // Without slots (null) every request runs when it is handed over.
    Api(ServerOptions options, std::unique_ptr<RunSlots> slots);

    // The port the server listens on, for the check of Host and Origin.
    void set_port(int port) { port_ = port; }

    // Any request, however malformed, gets an answer; nothing escapes but termination. Once
    // `stop` is set (from another thread: the client has gone, the server is stopping) the
    // work stops inside its stage and the answer is a 503 nobody needs to read.
    HttpAnswer answer(const HttpRequest& request, const std::atomic<bool>* stop = nullptr);
    // The same answer for a caller in this process (a page's own module, a test): what no
    // other site can send needs no Host, Origin or Content-Type to tell it apart; a body past
    // max_body is refused as the server's reader refuses it.
    HttpAnswer answer_in_process(const HttpRequest& request);

    const ServerOptions& options() const { return options_; }

private:
    ServerOptions options_;
    int port_;
    std::unique_ptr<RunSlots> slots_;
    nlohmann::json examples_;

    bool host_allowed(std::string_view host) const;
    HttpAnswer answer_from(const HttpRequest& request, bool from_network,
                           const std::atomic<bool>* stop);
    HttpAnswer checked(const HttpRequest& request, const std::atomic<bool>* stop);
    HttpAnswer routed(const HttpRequest& request, bool from_network, const std::atomic<bool>* stop);
    HttpAnswer post(const HttpRequest& request, std::string_view route, bool from_network,
                    const std::atomic<bool>* stop);
    nlohmann::json limits_view() const;
};

}  // namespace vmlab::server
