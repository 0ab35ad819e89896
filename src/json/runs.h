// The JSON form of a run: the program as the machine reads it, the state where recording
// began, the recorded steps (counter, instruction, what changed), the output and the end
// state. One function runs any of the five machines from its textual form; another times the
// stack machine's engines on a compiled program. Both keep to the limits they are given, so
// that a caller serving many users stays up whatever program it is handed; the running is the
// session layer's (session/recording.h, session/timing.h), the writing of it is here.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "compiler/checks.h"

namespace vmlab::json {

using nlohmann::json;

enum class MachineKind {
    stack,      // a source program compiled, or a stack-machine listing
    register_,  // the register machine, one command a line
    inlined,    // the register machine with the inlined inner loop
    bytesized,  // the byte-sized machine, commands separated by ';'
    memory,     // the memory machine, a memory image
};

// "stack", "register", "inlined", "bytesized", "memory".
std::optional<MachineKind> machine_from_name(std::string_view name);
std::string_view machine_name(MachineKind kind);

struct RunLimits {
    std::uint64_t max_steps = 1'000'000;          // steps a run may take in all
    std::uint64_t max_trace = 10'000;             // steps recorded in one answer
    std::size_t max_output = 1 << 20;             // bytes of program output
    std::size_t max_stack = 100'000;              // operand stack values
    std::uint64_t max_timed_steps = 200'000'000;  // steps a timed run may take
    std::chrono::milliseconds time_limit{2000};
    int max_memory_cells = 1024;  // cells shown in a state
    // The cells of a machine's memory when a request names none, and the most it may name: a
    // machine obtains its memory whole before it runs.
    std::uint64_t default_memory_size = 1 << 20;
    std::uint64_t max_memory_size = 100'000'000;
    // A timed run's: the native tier translates only for the full memory.
    std::uint64_t default_timed_memory_size = 100'000'000;
    // Instructions a compiled program may have, checked before its code is built.
    std::uint64_t max_bytecode = default_max_bytecode;
    // Bytes of machine memory a recorded run may write, counted by the 4 KiB page of each cell
    // first written (a page only read costs nothing); 0 for no count. Past it the run ends with
    // the status "memory-limit".
    std::uint64_t max_machine_memory = 0;
    // Looked at with the time limit: once set (from another thread), the run ends with the
    // status "stopped", for a caller whose client has gone.
    const std::atomic<bool>* stop = nullptr;
};

struct RunRequest {
    MachineKind machine = MachineKind::stack;
    std::string text;
    bool listing = false;             // stack machine: text is a listing, not a source program
    std::uint64_t max_steps = 0;      // 0: the limit's
    std::uint64_t from_step = 0;      // steps run before recording starts (to continue a run)
    std::uint64_t max_trace = 0;      // 0: the limit's
    int memory_cells = 16;            // cells drawn in the states
    std::uint64_t memory_size = 0;    // cells of the machine's memory; 0: the limits' default
    std::array<int, 10> constants{};  // the byte-sized machine's constant table
    bool with_program = true;         // the answer holds "program" and "variables"
};

// {"ok", "error", "machine", "program", "initial", "steps", "output", "end"}; see docs/json.md.
// An input that does not assemble or compile gives "ok": false and the error at its position.
json run_view(const RunRequest& request, const RunLimits& limits = {});

// Runs a source program on the reference engine and, when it ends within the limits, on the
// fast engine: {"ok", "error", "steps", "output", "engines": {"reference": {"ns"}, "fast":
// {"ns"}, "native": null}}.
// The machines have memory_size cells (0: the limits' default_timed_memory_size).
json timing_view(std::string_view source, const RunLimits& limits = {},
                 std::uint64_t memory_size = 0);

}  // namespace vmlab::json
