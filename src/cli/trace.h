// The --trace lines: "COUNTER: INSTRUCTION | registers: ... | stack: ...", one per executed
// instruction, the state being the one after it. Only the top trace_stack_depth values of the
// stack are shown, after "..." when there are more, so that tracing a deep stack stays linear.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vmlab::cli {

inline constexpr std::size_t trace_stack_depth = 8;

class TraceWriter {
public:
    explicit TraceWriter(std::ostream& out) : out_(out) {}
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    void begin(std::int64_t counter, std::string_view instruction);
    void registers(std::span<const int> values);
    void value(std::string_view key, std::int64_t value);
    void stack(const std::vector<int>& values);
    void end();
    // Writes what is gathered; explicit, since a write that fails throws.
    void flush();

private:
    // Lines are gathered and written in large blocks, standard error being unbuffered, except
    // when the stream is tied to the program's output.
    std::ostream& out_;
    std::string buffer_;
};

}  // namespace vmlab::cli
