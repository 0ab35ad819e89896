// The server's request handling in process, without sockets. The first byte picks what the
// rest is: the raw bytes of a request for the reader, or a body for one of the routes (a
// program repeated up to 16 times as the second byte says, so that deep and long programs come
// up: 64 KB, 8,000 nested ifs, whose views take a few seconds under the sanitizers).
//
// Invariants: the reader frames the same request whether the bytes come at once or in small
// pieces; every answer is JSON with a known status, and every status but 200 carries an
// "error" message; nothing escapes the API as an exception.
#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "server/api.h"
#include "server/http.h"
#include "support.h"

namespace vmlab::fuzz {
namespace {

using server::HttpRequest;
using server::RequestReader;

constexpr std::size_t max_head = 2048;
constexpr std::size_t max_body = 256 * 1024;

server::Api& api() {
    static server::Api instance = [] {
        server::ServerOptions options;
        options.port = 8080;
        options.max_body = max_body;
        options.limits.max_steps = step_limit;
        options.limits.max_timed_steps = step_limit;
        options.limits.max_stack = 4096;
        options.limits.time_limit = std::chrono::milliseconds(500);
        return server::Api(options);
    }();
    return instance;
}

std::string describe(const RequestReader& reader) {
    switch (reader.state()) {
        case RequestReader::State::reading: return "reading";
        case RequestReader::State::refused:
            return "refused " + std::to_string(reader.refusal().status);
        case RequestReader::State::complete: {
            const HttpRequest& request = reader.request();
            std::string text = request.method + " " + request.target + "\n";
            for (const auto& [name, value] : request.headers)
                text += name + ": " + value + "\n";
            return text + "\n" + request.body;
        }
    }
    return "";
}

void check_reader(std::string_view bytes, std::size_t piece) {
    RequestReader whole(max_head, 4096);
    whole.feed(bytes);
    RequestReader pieces(max_head, 4096);
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        pieces.feed(bytes.substr(at, piece));
    const std::string expected = describe(whole);
    const std::string got = describe(pieces);
    check(expected == got, "the request depends on how its bytes arrive",
          expected.substr(0, 200) + " | " + got.substr(0, 200));
}

void check_answer(const server::HttpAnswer& answer, const std::string& route) {
    static constexpr std::array<int, 8> known = {200, 400, 403, 404, 405, 413, 415, 503};
    check(std::find(known.begin(), known.end(), answer.status) != known.end(), "an unknown status",
          route + " " + std::to_string(answer.status));
    if (!answer.content_type.starts_with("application/json"))
        return;  // a page of the web folder
    const nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
    check(body.is_object() || body.is_array(), "an answer that is not JSON", route);
    if (answer.status != 200)
        check(body.is_object() && body.contains("error") && body["error"].is_string(),
              "an error without its message", route + " " + answer.body.substr(0, 200));
}

constexpr std::array<const char*, 5> machines = {"stack", "register", "inlined", "bytesized",
                                                 "memory"};

}  // namespace
}  // namespace vmlab::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vmlab::fuzz;
    if (size < 2)
        return 0;
    const std::uint8_t mode = data[0];
    const std::size_t times = 1 + data[1] % 16u;
    const std::string_view rest = as_text(data + 2, size - 2);
    if (mode % 4 == 0) {
        check_reader(rest, 1 + data[1] % 7u);
        return 0;
    }
    std::string text;
    for (std::size_t i = 0; i < times && text.size() + rest.size() <= max_body - 256; ++i)
        text += rest;

    HttpRequest request;
    request.method = (mode & 0x80) != 0 ? "GET" : "POST";
    request.headers = {{"host", "127.0.0.1:8080"}, {"content-type", "application/json"}};
    std::string route;
    switch (mode % 4) {
        case 1: {
            route = (mode & 0x40) != 0 ? "/api/time" : "/api/compile";
            request.body = nlohmann::json{{"source", text}}.dump(
                -1, ' ', false, nlohmann::json::error_handler_t::replace);
            break;
        }
        case 2: {
            route = "/api/run";
            nlohmann::json body = {{"machine", machines[(mode >> 3) % machines.size()]},
                                   {"text", text},
                                   {"listing", (mode & 0x04) != 0}};
            if ((mode & 0x40) != 0)
                body["from_step"] = ~std::uint64_t{0} - data[1];
            request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            break;
        }
        default: {
            // Any body, any route, as sent.
            static constexpr std::array<const char*, 6> routes = {
                "/api/compile", "/api/run", "/api/time", "/api/limits", "/", "/api/nowhere"};
            route = routes[(mode >> 2) % routes.size()];
            request.body = std::string(rest);
            break;
        }
    }
    request.target = route;
    check_answer(api().answer(request), route);
    return 0;
}
