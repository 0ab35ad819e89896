/*
 * Reads one HTTP/1.x request from bytes that may be split anywhere, and writes answers as bytes.
 * feed appends to pending_, and step moves part_ on from the head to a body of known length, or
 * through chunk size, data and end to the trailers, until state_ leaves reading. parse_head
 * decides which way the body takes. refuse stores the error answer and ends the reading, after
 * which feed ignores what it is given. Line ends, lengths and repeated headers are held to strict
 * rules, so that a request has one reading.
 */
#include "server/http.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>

namespace vmlab::server {

namespace {

bool is_token_char(char c) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold for bytes from 0x80 up.
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

// A field value holds visible characters, spaces and tabs: a NUL, a CR of its own or another
// control character is refused rather than passed on to whatever reads the value.
bool is_field_value(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        // Without the cast, bytes from 0x80 up could be negative and count as control characters;
        // as it is, UTF-8 text passes.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

// The first LF at or after `from` that no CR stands before, or npos.
std::size_t bare_line_feed(std::string_view bytes, std::size_t from) {
    for (std::size_t at = bytes.find('\n', from); at != std::string_view::npos;
         at = bytes.find('\n', at + 1)) {
        // An LF at position 0 counts as bare. In "a\r\nb\n" the LF at 2 is passed over and the one
        // at 4 is returned. The byte before from is looked at too, so callers pass the whole text
        // and an offset, not a cut piece.
        if (at == 0 || bytes[at - 1] != '\r')
            return at;
    }
    return std::string_view::npos;
}

// Removes just the blanks HTTP allows around a value; a control character at either end stays, for
// is_field_value to refuse.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::string_view reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Content Too Large";
        case 415: return "Unsupported Media Type";
        case 417: return "Expectation Failed";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        // A status not listed still gets a phrase, so the status line keeps its three parts.
        default: return "Status";
    }
}

}  // namespace

// Changes ASCII letters alone and asks no locale, so other bytes, UTF-8 included, come back as
// they were.
std::string lower_case(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

const std::string* HttpRequest::header(std::string_view name) const {
    // parse_head stores names in lower case and the comparison is exact, so callers ask for "host"
    // and not "Host". Of a repeated header the first is returned; the pointer leads into headers
    // and holds while they are unchanged.
    for (const auto& [key, value] : headers) {
        if (key == name)
            return &value;
    }
    return nullptr;
}

std::string_view HttpRequest::path() const {
    const std::string_view whole = target;
    // "/api/run?x=1" gives "/api/run"; without a '?' find returns npos and the whole target is
    // kept. The view leads into target, so the request must outlive it.
    return whole.substr(0, whole.find('?'));
}

// An interim answer is a head with no body, so the blank line completes it, and the final answer
// follows on the same connection.
const std::string_view continue_answer = "HTTP/1.1 100 Continue\r\n\r\n";

std::string format_answer(const HttpAnswer& answer) {
    std::string bytes = "HTTP/1.1 " + std::to_string(answer.status) + " ";
    bytes += reason(answer.status);
    bytes += "\r\nContent-Type: " + answer.content_type;
    // The length counts bytes, as HTTP wants, and not characters: an "é" in UTF-8 adds two.
    bytes += "\r\nContent-Length: " + std::to_string(answer.body.size());
    if (!answer.allow.empty())
        bytes += "\r\nAllow: " + answer.allow;
    bytes += "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store";
    // A reader takes one request and does not go back from complete to reading, so the client is
    // told not to send another on this connection.
    bytes += "\r\nConnection: close\r\n\r\n";
    bytes += answer.body;
    return bytes;
}

HttpAnswer error_answer(int status, std::string_view message) {
    HttpAnswer answer;
    answer.status = status;
    // Replacement characters instead of an exception: a message may quote bytes of the request.
    answer.body = nlohmann::json{{"error", message}}.dump(-1, ' ', false,
                                                          nlohmann::json::error_handler_t::replace);
    return answer;
}

// Shared by the reader and Api::answer_in_process, so both refuse a large body in the same words.
std::string body_limit_message(std::size_t max_body) {
    return "the request body is larger than the server's limit of " + std::to_string(max_body) +
           " bytes";
}

RequestReader::RequestReader(std::size_t max_head, std::size_t max_body)
    : max_head_(max_head), max_body_(max_body) {}

RequestReader::State RequestReader::feed(std::string_view bytes) {
    // Bytes that come after the request is complete or refused are dropped. An empty feed returns
    // before started_ is set, so it does not count as the start of a request.
    if (state_ != State::reading || bytes.empty())
        return state_;
    started_ = true;
    pending_.append(bytes);
    step();
    return state_;
}

void RequestReader::refuse(int status, std::string_view message) {
    // The new state ends step's loop, but nothing is thrown, so a caller must return right after
    // this or it would go on with a request already refused.
    state_ = State::refused;
    refusal_ = error_answer(status, message);
    pending_.clear();
}

// False means either that the request was refused or that more bytes are needed; step returns in
// both cases and state_ tells them apart. The line comes without its CR LF, which is removed from
// pending_ with it.
bool RequestReader::take_line(std::string& line, std::size_t limit) {
    const std::size_t end = pending_.find("\r\n");
    // Looks no further than the first CR LF, since chunk data may follow it, in which an LF alone
    // is allowed.
    if (bare_line_feed(
            std::string_view(pending_).substr(0, end == std::string::npos ? end : end + 2), 0) !=
        std::string::npos) {
        refuse(400, "the lines of the request must end in CR LF");
        return false;
    }
    // Refused as soon as no line end can come within the limit, wherever the bytes split.
    if (end == std::string::npos ? pending_.size() >= limit + 2 : end > limit) {
        // With a limit of 1024, 1025 bytes without a CR LF may still be a full line and its CR;
        // 1026 cannot be.
        refuse(431, "a line of the request is too long");
        return false;
    }
    if (end == std::string::npos)
        return false;
    line.assign(pending_, 0, end);
    pending_.erase(0, end + 2);
    return true;
}

// Moves on through the parts of the request as far as the bytes at hand allow.
void RequestReader::step() {
    while (state_ == State::reading) {
        switch (part_) {
            case Part::head: {
                // The four closing bytes may be split between feeds, so the search backs up by
                // three: when "\r\n\r" came last time, the "\n" that comes now completes the end.
                // Earlier bytes are not searched again.
                const std::size_t from = head_searched_ > 3 ? head_searched_ - 3 : 0;
                const std::size_t end = pending_.find("\r\n\r\n", from);
                // A line ended by LF alone is refused at once: waiting for CR LF CR LF would
                // hold the connection until it timed out.
                const std::string_view head_so_far =
                    std::string_view(pending_).substr(0, end == std::string::npos ? end : end + 4);
                if (bare_line_feed(head_so_far, head_searched_ > 0 ? head_searched_ - 1 : 0) !=
                    std::string::npos) {
                    refuse(400, "the lines of the request must end in CR LF");
                    return;
                }
                if (end == std::string::npos) {
                    head_searched_ = pending_.size();
                    // No end of head can start within the cap any more.
                    if (pending_.size() >= max_head_ + 4)
                        refuse(431, "the request head is too large");
                    return;
                }
                // One feed can bring a head past the cap together with its end, which the test
                // above, made while no end is found, does not see.
                if (end > max_head_) {
                    refuse(431, "the request head is too large");
                    return;
                }
                const std::string head = pending_.substr(0, end);
                // What follows the blank line stays in pending_ as the start of the body.
                // parse_head may complete or refuse the request, and the loop's condition sees
                // that after the break.
                pending_.erase(0, end + 4);
                parse_head(head);
                break;
            }
            case Part::body:
            case Part::chunk_data: {
                if (pending_.empty())
                    return;
                // Takes no more than this part still needs: with body_left_ at 5 and 8 bytes
                // pending, 5 move to the body and 3 stay for the part after it.
                const std::size_t n = std::min(body_left_, pending_.size());
                request_.body.append(pending_, 0, n);
                pending_.erase(0, n);
                body_left_ -= n;
                if (body_left_ == 0) {
                    if (part_ == Part::body)
                        state_ = State::complete;
                    else
                        part_ = Part::chunk_end;
                }
                break;
            }
            case Part::chunk_size: {
                std::string line;
                if (!take_line(line, 1024))
                    return;
                // Anything after ';' is a chunk extension and is ignored: "1a;name=x" leaves the
                // digits "1a", a size of 26.
                const std::string_view digits =
                    trim(std::string_view(line).substr(0, line.find(';')));
                if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) {
                        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                    })) {
                    refuse(400, "a chunk of the request body has no valid size");
                    return;
                }
                // Eight hex digits reach at most 4294967295, which an unsigned long can hold, so
                // stoul below does not throw.
                if (digits.size() > 8) {
                    refuse(413, body_limit_message(max_body_));
                    return;
                }
                const std::size_t size = std::stoul(std::string(digits), nullptr, 16);
                // The subtraction cannot wrap, because each chunk passed this test before its data
                // was added. With 100 bytes allowed and 60 held, "28" (40 bytes) fits and "29" (41
                // bytes) is refused, before any of its data is taken.
                if (size > max_body_ - request_.body.size()) {
                    refuse(413, body_limit_message(max_body_));
                    return;
                }
                body_left_ = size;
                // A chunk of size 0 ends the body, and trailer lines up to a blank one follow it.
                part_ = size == 0 ? Part::trailers : Part::chunk_data;
                break;
            }
            case Part::chunk_end: {
                // The CR can arrive without its LF, so nothing is judged until both bytes are
                // there.
                if (pending_.size() < 2)
                    return;
                if (pending_.compare(0, 2, "\r\n") != 0) {
                    refuse(400, "a chunk of the request body does not end where its size says");
                    return;
                }
                pending_.erase(0, 2);
                part_ = Part::chunk_size;
                break;
            }
            case Part::trailers: {
                std::string line;
                if (!take_line(line, max_head_))
                    return;
                // take_line limits each line by itself; the sum, CR LF included, limits them
                // together, so a run of short trailers cannot go on for ever. Their contents are
                // dropped and do not join the headers.
                trailer_bytes_ += line.size() + 2;
                if (trailer_bytes_ > max_head_) {
                    refuse(431, "the request head is too large");
                    return;
                }
                if (line.empty())
                    state_ = State::complete;
                break;
            }
        }
    }
}

void RequestReader::parse_head(std::string_view head) {
    std::vector<std::string_view> lines;
    // The blank line was cut off by step, so the last line has no CR LF and ends at npos. Even an
    // empty head yields one line, which makes lines.front() valid.
    for (std::size_t start = 0;;) {
        const std::size_t end = head.find("\r\n", start);
        lines.push_back(head.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 2;
    }
    const std::string_view first = lines.front();
    const std::size_t space1 = first.find(' ');
    const std::size_t space2 =
        space1 == std::string_view::npos ? space1 : first.find(' ', space1 + 1);
    // Exactly two spaces are accepted, so neither a doubled space nor a space inside the target
    // can shift the parts.
    if (space2 == std::string_view::npos || first.find(' ', space2 + 1) != std::string_view::npos) {
        refuse(400, "the request line is not METHOD TARGET VERSION");
        return;
    }
    request_.method = first.substr(0, space1);
    request_.target = first.substr(space1 + 1, space2 - space1 - 1);
    const std::string_view version = first.substr(space2 + 1);
    if (!is_token(request_.method) || !request_.target.starts_with('/') ||
        !is_field_value(request_.target) || request_.target.find('\t') != std::string::npos) {
        refuse(400, "the request line is not METHOD TARGET VERSION");
        return;
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        refuse(505, "only HTTP/1.0 and HTTP/1.1 are served");
        return;
    }
    std::optional<std::string> length;
    bool chunked = false;
    bool host = false;
    bool expect_continue = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t colon = line.find(':');
        // No blank may stand in or around the name, so "Host : x" is refused, as is a line that
        // begins with a space to continue the one before.
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
            refuse(400, "a request header is not NAME: VALUE");
            return;
        }
        std::string name = lower_case(line.substr(0, colon));
        std::string value(trim(line.substr(colon + 1)));
        if (!is_field_value(value)) {
            refuse(400, "the request header '" + name + "' holds a control character");
            return;
        }
        if (name == "host") {
            // Two hosts would let two readers of one request see two sites (RFC 9112, 3.2).
            if (host) {
                refuse(400, "the request has two Host headers");
                return;
            }
            host = true;
        } else if (name == "expect") {
            if (lower_case(value) != "100-continue") {
                refuse(417, "the expectation '" + value + "' is not supported");
                return;
            }
            // HTTP/1.0 has no interim answers, so the expectation of such a client is accepted but
            // not acted on.
            expect_continue = version == "HTTP/1.1";
        } else if (name == "content-length") {
            // Compared as text: a second "5" passes, while "5" and "05" are refused although the
            // numbers are equal.
            if (length && *length != value) {
                refuse(400, "the request has two lengths");
                return;
            }
            length = value;
        } else if (name == "transfer-encoding") {
            // "chunked" must stand alone, so a list such as "gzip, chunked" is answered 501.
            if (lower_case(value) != "chunked") {
                refuse(501, "the transfer coding '" + value + "' is not supported");
                return;
            }
            chunked = true;
        }
        // Moves name and value away, so whatever looks at them has to come before this.
        request_.headers.emplace_back(std::move(name), std::move(value));
    }
    // A reader going by the length and one going by the chunks could end the body at different
    // places, so neither is preferred.
    if (chunked && length) {
        refuse(400, "the request has both a length and chunks");
        return;
    }
    if (chunked) {
        part_ = Part::chunk_size;
        expects_continue_ = expect_continue;
        return;
    }
    std::size_t size = 0;
    if (length) {
        // Admits digits alone, which keeps signs and blanks away from stoull below.
        if (length->empty() || !std::all_of(length->begin(), length->end(),
                                            [](char c) { return c >= '0' && c <= '9'; })) {
            refuse(400, "the request's Content-Length is not a number");
            return;
        }
        // Twelve digits fit 64 bits, and a longer text is refused before stoull is reached, so the
        // conversion does not overflow.
        if (length->size() > 12 || std::stoull(*length) > max_body_) {
            refuse(413, body_limit_message(max_body_));
            return;
        }
        size = static_cast<std::size_t>(std::stoull(*length));
    }
    body_left_ = size;
    part_ = Part::body;
    // Without a body the client has nothing to hold back, so there is nothing to tell it to
    // continue with.
    expects_continue_ = expect_continue && size > 0;
    // Must be settled here: step's body part returns while pending_ is empty, so a GET without a
    // body would never be complete.
    if (size == 0)
        state_ = State::complete;
}

}  // namespace vmlab::server
