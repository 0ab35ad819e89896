/*
 * Builds one trace line per step, as text or as a JSON object. A line starts with begin, takes
 * state and memory in between, and is closed by end. Text goes straight into the shared buffer,
 * whereas JSON collects in a separate object that joins the buffer only at the end. The caller
 * must flush after the last step, as destruction writes nothing.
 */
#include "cli/trace.h"

namespace vmlab::cli {

void TraceWriter::begin(std::int64_t counter, std::string_view instruction) {
    if (json_) {
        // Assigning a fresh object drops the previous step's keys, so a step that writes no memory
        // shows none. Steps count from 0, and only in JSON mode.
        line_ = {{"step", steps_++}, {"counter", counter}, {"instruction", instruction}};
        return;
    }
    buffer_ += std::to_string(counter);
    buffer_ += ": ";
    buffer_ += instruction;
}

void TraceWriter::state(const state_record& state) {
    if (!state.registers.empty())
        registers(state.registers);
    if (state.test_result)
        value("test_result", *state.test_result);
    if (state.stack)
        stack(*state.stack);
}

void TraceWriter::registers(const register_file& registers) {
    if (json_) {
        std::vector<int> values;
        for (const named_register& each : registers)
            values.push_back(each.value);
        line_["registers"] = std::move(values);
        return;
    }
    buffer_ += " | registers:";
    for (const named_register& each : registers) {
        buffer_ += ' ';
        buffer_ += std::to_string(each.value);
    }
}

void TraceWriter::value(std::string_view key, std::int64_t value) {
    if (json_) {
        line_[std::string(key)] = value;
        return;
    }
    buffer_ += " | ";
    buffer_ += key;
    buffer_ += ": ";
    buffer_ += std::to_string(value);
}

void TraceWriter::stack(std::span<const int> values) {
    // With 11 values and a depth of 8, `first` is 3: the values at 3 to 10 are shown, and JSON
    // gives "depth" 11. Exactly 8 values give 0, and so no "...".
    const std::size_t first =
        values.size() > trace_stack_depth ? values.size() - trace_stack_depth : 0;
    if (json_) {
        line_["stack"] =
            std::vector<int>(values.begin() + static_cast<std::ptrdiff_t>(first), values.end());
        line_["depth"] = values.size();
        return;
    }
    buffer_ += " | stack:";
    if (first != 0)
        buffer_ += " ...";
    for (std::size_t i = first; i < values.size(); ++i) {
        buffer_ += ' ';
        buffer_ += std::to_string(values[i]);
    }
}

void TraceWriter::memory(int address, int value) {
    if (json_) {
        // A two-element array, [address, value]; the text form reads "M[5]: 42".
        line_["memory"] = {address, value};
        return;
    }
    // `this->` is needed because the parameter hides the method of the same name.
    this->value("M[" + std::to_string(address) + "]", value);
}

void TraceWriter::end() {
    if (json_)
        buffer_ += line_.dump();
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
