// A stream buffer that counts what is written without keeping it, for tests whose output is
// too large to hold.
#pragma once

#include <cstddef>
#include <streambuf>

namespace vmlab::test_support {

class CountingBuffer : public std::streambuf {
public:
    std::size_t count = 0;

protected:
    int_type overflow(int_type c) override {
        ++count;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        count += static_cast<std::size_t>(n);
        return n;
    }
};

}  // namespace vmlab::test_support
