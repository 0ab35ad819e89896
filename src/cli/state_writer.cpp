/*
 * Prints a finished run's state either as text lines or as one line of JSON. The entry point caps
 * the number of memory cells to show, then hands the record to one of two printers, and both send
 * their output through the same block buffer. The text printer appends piece by piece, while the
 * JSON one builds the whole object before it is dumped. Nothing writes the last partial block on
 * destruction, so the closing flush is what delivers it.
 */
#include "cli/state_writer.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "json/states.h"

namespace vmlab::cli {

namespace {

// State lines are gathered and written in large blocks: standard error is unbuffered, and the
// memory may be shown in full.
class BlockWriter {
public:
    explicit BlockWriter(std::ostream& out) : out_(out) {}
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // The size is tested after the append, so a long text such as a dumped JSON object goes out
    // whole, in a block larger than 65536 bytes.
    BlockWriter& operator<<(std::string_view text) {
        buffer_ += text;
        if (buffer_.size() >= (1u << 16))
            flush();
        return *this;
    }
    BlockWriter& operator<<(std::int64_t value) { return *this << std::to_string(value); }

    // Explicit rather than in the destructor: a failed write throws, and must not from there.
    void flush() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        out_.flush();
        buffer_.clear();
    }

private:
    std::ostream& out_;
    std::string buffer_;
};

void write_text_state(BlockWriter& out, const state_record& state, std::size_t shown,
                      const std::vector<VariableCell>* variables) {
    out << "status: " << state.status();
    if (state.end == run_end::faulted)
        out << " " << state.fault_name();
    out << "\n";
    if (state.counter)
        out << "counter: " << std::int64_t{*state.counter} << "\n";
    if (!state.registers.empty()) {
        out << "registers:";
        for (const named_register& each : state.registers)
            out << " " << std::int64_t{each.value};
        out << "\n";
    }
    if (state.test_result)
        out << "test_result: " << std::int64_t{*state.test_result} << "\n";
    if (state.stack) {
        out << "stack:";
        for (int value : *state.stack)
            out << " " << std::int64_t{value};
        out << "\n";
    }
    // `shown` must not exceed the memory's capacity, which write_state ensures; with 0 the line is
    // just "memory:".
    out << "memory:";
    for (std::size_t address = 0; address < shown; ++address)
        out << " " << std::int64_t{state.memory.cells[address]};
    out << "\n";
    if (variables == nullptr || variables->empty())
        return;
    out << "variables:";
    // Values come from the memory itself, not from the cells printed above: with `shown` 2, a
    // variable x in cell 5 holding 7 still appears as "x@5=7".
    for (const VariableCell& variable : *variables) {
        out << " " << variable.name << "@" << std::int64_t{variable.cell} << "="
            << std::int64_t{state.memory.at(variable.cell)};
    }
    out << "\n";
}

json::json json_state(const state_record& state, std::size_t shown,
                      const std::vector<VariableCell>* variables) {
    json::json view = json::state_view(state, static_cast<int>(shown));
    view["status"] = state.status();
    // Unlike the text form, an empty list still gives a "variables" key, with an empty array; only
    // null leaves it out.
    if (variables != nullptr) {
        json::json list = json::json::array();
        for (const VariableCell& variable : *variables) {
            list.push_back({{"name", variable.name},
                            {"cell", variable.cell},
                            {"value", state.memory.at(variable.cell)}});
        }
        view["variables"] = std::move(list);
    }
    return view;
}

}  // namespace

void write_state(std::ostream& stream, const state_record& state, const RunOptions& options,
                 const std::vector<VariableCell>* variables) {
    // Asking for 100 cells of a 32-cell memory shows 32.
    const std::size_t shown = std::min<std::uint64_t>(options.memory_cells, state.memory.capacity);
    BlockWriter out(stream);
    if (options.format == OutputFormat::text)
        write_text_state(out, state, shown, variables);
    else
        out << json_state(state, shown, variables).dump() << "\n";
    out.flush();
}

}  // namespace vmlab::cli
