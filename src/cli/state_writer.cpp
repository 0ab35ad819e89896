#include "cli/state_writer.h"

#include <algorithm>
#include <span>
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

// A variable's cell may lie past the memory of a machine smaller than the compiler assumed.
int value_in(const MachineView& machine, int cell) {
    const auto address = static_cast<std::size_t>(cell);
    return cell >= 0 && address < machine.memory_capacity ? machine.memory_at(address) : 0;
}

void write_variables(BlockWriter& out, const MachineView& machine,
                     const std::vector<VariableCell>& variables) {
    out << "variables:";
    for (const VariableCell& variable : variables) {
        out << " " << variable.name << "@" << std::int64_t{variable.cell} << "="
            << std::int64_t{value_in(machine, variable.cell)};
    }
    out << "\n";
}

void write_json_state(std::ostream& stream, const RunResult& result, const MachineView& machine,
                      std::uint32_t memory_cells, const std::vector<VariableCell>* variables) {
    json::MachineState state;
    state.counter = machine.counter;
    if (machine.registers)
        state.registers.assign(machine.registers->begin(), machine.registers->end());
    state.test_result = machine.test_result;
    state.stack = machine.stack;
    state.memory_at = [&machine](int cell) { return value_in(machine, cell); };
    state.halted = result.end == run_end::halted;
    if (result.end == run_end::faulted) {
        state.fault = std::string(faults::name(result.fault));
        state.fault_at = result.fault_at;
    }
    const int shown =
        static_cast<int>(std::min<std::size_t>(memory_cells, machine.memory_capacity));
    json::json view = json::state_view(state, shown);
    std::string status(status_text(result.end));
    if (result.end == run_end::faulted)
        status = "fault";
    view["status"] = status;
    if (variables != nullptr) {
        json::json list = json::json::array();
        for (const VariableCell& variable : *variables) {
            list.push_back({{"name", variable.name},
                            {"cell", variable.cell},
                            {"value", value_in(machine, variable.cell)}});
        }
        view["variables"] = std::move(list);
    }
    BlockWriter out(stream);
    out << view.dump() << "\n";
    out.flush();
}

}  // namespace

void write_state(std::ostream& stream, const RunResult& result, const MachineView& machine,
                 const RunOptions& options, const std::vector<VariableCell>* variables) {
    if (options.format == OutputFormat::json) {
        write_json_state(stream, result, machine, options.memory_cells, variables);
        return;
    }
    const std::uint32_t memory_cells = options.memory_cells;
    BlockWriter out(stream);
    out << "status: " << status_text(result.end);
    if (result.end == run_end::faulted)
        out << faults::name(result.fault);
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
    if (variables != nullptr && !variables->empty())
        write_variables(out, machine, *variables);
    out.flush();
}

}  // namespace vmlab::cli
