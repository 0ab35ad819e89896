// The options of the subcommands: the input every one of them reads, and the limits and views
// of those that run a machine.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/output_format.h"
#include "vm/common/memory_block.h"

namespace vmlab::cli {

// Inputs larger than this are refused while they are read; real programs are far smaller.
inline constexpr std::uint64_t default_max_input = 64u << 20;
// Values on a machine's stack before the run is stopped: 64 MiB of ints, which keeps a run of
// an endlessly pushing program within a few hundred MB even while the stack grows.
inline constexpr std::uint64_t default_max_stack = 16777216;

// The operand of every subcommand ("-" reads standard input) and the size it may have; or,
// with -e, the program itself, named "<command line>" in messages.
struct InputFile {
    std::string path;
    std::uint64_t max_input = default_max_input;
    std::optional<std::string> program;
};

struct RunOptions {
    std::optional<std::uint64_t> max_steps;  // no limit when unset
    std::uint64_t max_stack = default_max_stack;
    bool trace = false;
    bool state = false;
    std::uint32_t memory_cells = 16;  // shown by --state
    // The cells of the machine's memory: the full memory unless asked for less.
    std::uint32_t memory_size = machine_memory_cells;
    OutputFormat format = OutputFormat::text;  // of the trace and the state

    std::uint64_t step_budget() const { return max_steps.value_or(UINT64_MAX); }
};

// Without --max-stack for the machines that have no stack.
// Accepts one of `names`; anything else is "expected auto, always or never but found 'x'",
// with the nearest name when one is close.
CLI::Validator one_of(std::vector<std::string> names);

void add_run_options(CLI::App& command, RunOptions& options, bool has_stack = true);

// FILE and --max-input; FILE comes after the options.
void add_file_operand(CLI::App& command, InputFile& file);

// The same, or instead of FILE the program's text itself: -e 'printint 1'.
void add_program_operand(CLI::App& command, InputFile& file);

// --each-line: each printed value on a line of its own (cli/each_line.h).
void add_each_line_option(CLI::App& command, bool& each_line);

}  // namespace vmlab::cli
