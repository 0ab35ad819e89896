#include "cli/trace.h"

namespace vmlab::cli {

void TraceWriter::begin(std::int64_t counter, std::string_view instruction) {
    buffer_ += std::to_string(counter);
    buffer_ += ": ";
    buffer_ += instruction;
}

void TraceWriter::registers(std::span<const int> values) {
    buffer_ += " | registers:";
    for (int value : values) {
        buffer_ += ' ';
        buffer_ += std::to_string(value);
    }
}

void TraceWriter::value(std::string_view key, std::int64_t value) {
    buffer_ += " | ";
    buffer_ += key;
    buffer_ += ": ";
    buffer_ += std::to_string(value);
}

void TraceWriter::stack(const std::vector<int>& values) {
    buffer_ += " | stack:";
    std::size_t first = 0;
    if (values.size() > trace_stack_depth) {
        first = values.size() - trace_stack_depth;
        buffer_ += " ...";
    }
    for (std::size_t i = first; i < values.size(); ++i) {
        buffer_ += ' ';
        buffer_ += std::to_string(values[i]);
    }
}

void TraceWriter::end() {
    buffer_ += '\n';
    // A stream tied to the program's output (one terminal for both) takes each line as it
    // comes, after what the program printed before it; elsewhere lines go in large blocks.
    if (buffer_.size() >= (1u << 16) || out_.tie() != nullptr)
        flush();
}

void TraceWriter::flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    out_.flush();
    buffer_.clear();
}

}  // namespace vmlab::cli
