// The --trace lines: "COUNTER: INSTRUCTION | registers: ... | stack: ...", one per executed
// instruction, the state being the one after it. Only the top trace_stack_depth values of the
// stack are shown, after "..." when there are more, so that tracing a deep stack stays linear.
// With --format=json each line is instead one JSON object (docs/json.md): {"step", "counter",
// "instruction"} and what the machine shows, the stack as its top values and its "depth".
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vm/common/state_record.h"

namespace vmlab::cli {

inline constexpr std::size_t trace_stack_depth = 8;

class TraceWriter {
public:
    explicit TraceWriter(std::ostream& out, bool json = false) : out_(out), json_(json) {}
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    void begin(std::int64_t counter, std::string_view instruction);
    // What the machine shows after the step: its registers, test_result and stack.
    void state(const state_record& state);
    void memory(int address, int value);  // the cell a step wrote
    void end();
    // Writes what is gathered; explicit, since a write that fails throws.
    void flush();

private:
    void registers(const register_file& registers);
    void value(std::string_view key, std::int64_t value);
    void stack(std::span<const int> values);

    // Lines are gathered and written in large blocks, standard error being unbuffered, except
    // when the stream is tied to the program's output.
    std::ostream& out_;
    std::string buffer_;
    bool json_;
    nlohmann::json line_;
    std::uint64_t steps_ = 0;
};

}  // namespace vmlab::cli
