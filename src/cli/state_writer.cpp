#include "cli/state_writer.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

namespace vmlab::cli {

namespace {

// State lines are gathered and written in large blocks: standard error is unbuffered, and the
// memory may be shown in full.
class BlockWriter {
public:
    explicit BlockWriter(std::ostream& out) : out_(out) {}
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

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

void write_values(BlockWriter& out, std::string_view key, std::span<const int> values) {
    out << key << ":";
    for (int value : values)
        out << " " << std::int64_t{value};
    out << "\n";
}

std::string_view status_text(run_end end) {
    switch (end) {
        case run_end::ran_out: return "ran-to-end";
        case run_end::halted: return "halted";
        case run_end::faulted: return "fault ";
        case run_end::step_limit: return "step-limit";
        case run_end::stack_limit: return "stack-limit";
    }
    return "";
}

}  // namespace

void write_state(std::ostream& stream, const RunResult& result, const MachineView& machine,
                 std::uint32_t memory_cells) {
    BlockWriter out(stream);
    out << "status: " << status_text(result.end);
    if (result.end == run_end::faulted)
        out << fault_name(result.fault);
    out << "\n";
    if (machine.counter)
        out << "counter: " << *machine.counter << "\n";
    if (machine.registers)
        write_values(out, "registers", *machine.registers);
    if (machine.test_result)
        out << "test_result: " << std::int64_t{*machine.test_result} << "\n";
    if (machine.stack != nullptr)
        write_values(out, "stack", *machine.stack);
    const std::size_t shown = std::min<std::size_t>(memory_cells, machine.memory_capacity);
    out << "memory:";
    for (std::size_t address = 0; address < shown; ++address)
        out << " " << std::int64_t{machine.memory_at(address)};
    out << "\n";
    out.flush();
}

}  // namespace vmlab::cli
