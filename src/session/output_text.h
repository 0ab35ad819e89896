// A stream whose text is kept in a string that can be read while it grows: what a run's output
// is collected in when a caller shows it step by step. (std::ostringstream::view() would do,
// but not every standard library this builds with has it.)
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace vmlab::session {

namespace detail {

struct TextBuffer : std::streambuf {
    std::string text;

    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            text.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        text.append(data, static_cast<std::size_t>(count));
        return count;
    }
};

// Holds the buffer in a base that comes before the stream, so that it exists when the stream
// is handed it.
struct TextBufferHolder {
    TextBuffer buffer;
};

}  // namespace detail

class OutputText : private detail::TextBufferHolder, public std::ostream {
public:
    OutputText() : std::ostream(&buffer) {}
    OutputText(const OutputText&) = delete;
    OutputText& operator=(const OutputText&) = delete;

    std::string_view view() const { return buffer.text; }
    const std::string& str() const { return buffer.text; }
};

}  // namespace vmlab::session
