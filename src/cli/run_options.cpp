#include "cli/run_options.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <limits>

#include "cli/exit_status.h"

namespace vmlab::cli {

namespace {

// Accepts only plain decimal digits whose value fits in T: the library's own conversion lets
// "-1" wrap around and clamps values that are too large.
template <class T>
CLI::Validator count_of() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            T value{};
            const char* last = text.data() + text.size();
            const bool digits_only =
                !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            const auto [end, error] = std::from_chars(text.data(), last, value);
            if (digits_only && error == std::errc() && end == last)
                return {};
            return "expected a count from 0 to " + std::to_string(std::numeric_limits<T>::max()) +
                   " but found '" + text + "'";
        },
        "N");
}

}  // namespace

void add_run_options(CLI::App& command, RunOptions& options) {
    command
        .add_option("--max-steps", options.max_steps,
                    "Stop after N executed instructions (exit status 4)")
        ->check(count_of<std::uint64_t>())
        ->type_name("N");
    command.add_flag("--trace", options.trace,
                     "Write one line per executed instruction on standard error");
    command.add_flag("--state", options.state,
                     "Write the machine state on standard error after the run");
    command
        .add_option("--memory", options.memory_cells, "Memory cells shown by --state (default 16)")
        ->check(count_of<std::uint32_t>())
        ->type_name("N");
}

void add_file_operand(CLI::App& command, std::string& file) {
    command.add_option("FILE", file, "Input file, or - for standard input")->required();
    // Options come before the operand; everything after it is an operand.
    command.positionals_at_end();
}

namespace {

// State lines are gathered and written in large blocks: standard error is unbuffered, and the
// memory may be shown in full.
class BlockWriter {
public:
    explicit BlockWriter(std::ostream& out) : out_(out) {}
    ~BlockWriter() { flush(); }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    BlockWriter& operator<<(std::string_view text) {
        buffer_ += text;
        if (buffer_.size() >= (1u << 16))
            flush();
        return *this;
    }
    BlockWriter& operator<<(std::int64_t value) { return *this << std::to_string(value); }

private:
    void flush() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        out_.flush();
        buffer_.clear();
    }

    std::ostream& out_;
    std::string buffer_;
};

void write_values(BlockWriter& out, std::string_view key, std::span<const int> values) {
    out << key << ":";
    for (int value : values)
        out << " " << value;
    out << "\n";
}

std::string_view status_text(const RunResult& result) {
    switch (result.end) {
        case RunEnd::RanToEnd: return "ran-to-end";
        case RunEnd::Halted: return "halted";
        case RunEnd::Fault: return "fault ";
        case RunEnd::StepLimit: return "step-limit";
    }
    return "";
}

}  // namespace

void write_state(std::ostream& stream, const RunResult& result, const MachineView& machine,
                 std::uint32_t memory_cells) {
    BlockWriter out(stream);
    out << "status: " << status_text(result);
    if (result.end == RunEnd::Fault)
        out << result.fault;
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
    for (std::size_t address = 0; address < shown; ++address) {
        out << " " << std::int64_t{machine.memory_at(address)};
    }
    out << "\n";
}

int finish_run(const SourceFile& source, const RunResult& result, const MachineView& machine,
               const RunOptions& options) {
    std::cout.flush();
    int status = exit_success;
    if (result.end == RunEnd::Fault) {
        std::cerr << source.name() << ": runtime error: fault " << result.fault
                  << " at instruction " << result.fault_at << '\n';
        status = exit_fault;
    } else if (result.end == RunEnd::StepLimit) {
        std::cerr << source.name() << ": error: step limit of " << options.step_budget()
                  << " instructions reached at counter " << result.counter << '\n';
        status = exit_step_limit;
    }
    if (options.state)
        write_state(std::cerr, result, machine, options.memory_cells);
    return status;
}

}  // namespace vmlab::cli
