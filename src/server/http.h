// HTTP/1.1 requests read as their bytes arrive, and answers written out.
//
// The reader frames one request (request line, headers, a body of Content-Length bytes or in
// chunks) under a cap on the head and one on the body, both checked as the bytes come in, so
// that a client can never make the server hold more than the caps whatever it sends and
// however slowly. A chunked body is decoded on arrival; the request handed on carries the
// decoded body. Anything unusual (folded headers, both a length and chunks, two lengths,
// another transfer coding, two Host headers, control characters in a value, lines ended by LF
// alone) is refused rather than guessed at.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vmlab::server {

struct HttpRequest {
    std::string method;
    std::string target;                                        // as sent: path and query
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    // The value of the header named `name` (lower case), or nullptr when there is none.
    const std::string* header(std::string_view name) const;
    // The target's path: the target up to its query.
    std::string_view path() const;
};

struct HttpAnswer {
    int status = 200;
    std::string content_type = "application/json; charset=utf-8";
    std::string body;
    std::string allow;  // for a 405: the methods the route takes
};

// ASCII letters in lower case, as header names and media types compare.
std::string lower_case(std::string_view text);

// The refusal of a body past max_body bytes, which names the limit so that the sender knows
// how much it may send.
std::string body_limit_message(std::size_t max_body);

// The interim answer to a request that waits for it before sending its body.
extern const std::string_view continue_answer;

// The bytes of an answer, closing the connection after it.
std::string format_answer(const HttpAnswer& answer);

// {"error": MESSAGE} with the status.
HttpAnswer error_answer(int status, std::string_view message);

class RequestReader {
public:
    enum class State { reading, complete, refused };

    RequestReader(std::size_t max_head, std::size_t max_body);

    // Takes the next bytes from the connection; bytes after a complete request are ignored.
    State feed(std::string_view bytes);
    State state() const { return state_; }

    // When complete: the request.
    const HttpRequest& request() const { return request_; }
    HttpRequest take_request() { return std::move(request_); }
    // When refused: the answer to send before closing.
    const HttpAnswer& refusal() const { return refusal_; }

    // True once any byte has arrived.
    bool started() const { return started_; }
    // True while the head asked for "Expect: 100-continue" and the body has yet to come: the
    // client waits for an interim answer before it sends the body.
    bool expects_continue() const { return expects_continue_ && state_ == State::reading; }

private:
    enum class Part { head, body, chunk_size, chunk_data, chunk_end, trailers };

    std::size_t max_head_;
    std::size_t max_body_;
    State state_ = State::reading;
    Part part_ = Part::head;
    bool started_ = false;
    bool expects_continue_ = false;
    std::string pending_;        // bytes not yet taken apart
    std::size_t body_left_ = 0;  // bytes of the body, or of the chunk, still to come
    std::size_t trailer_bytes_ = 0;
    std::size_t head_searched_ = 0;  // bytes of pending_ known to hold no end of head
    HttpRequest request_;
    HttpAnswer refusal_;

    void refuse(int status, std::string_view message);
    void parse_head(std::string_view head);
    void step();
    bool take_line(std::string& line, std::size_t limit);
};

}  // namespace vmlab::server
