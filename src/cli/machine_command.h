// The one way a subcommand runs a machine: read the input, assemble it (reporting what is
// wrong), load the program, run it as the options ask, report how the run ended from the
// machine's state record. What differs between the machines is in their ports (cli/ports/).
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/console.h"
#include "cli/diagnostics.h"
#include "cli/exit_status.h"
#include "cli/run_options.h"
#include "cli/run_report.h"
#include "cli/source.h"
#include "cli/trace.h"
#include "session/fault_words.h"
#include "vm/common/state_record.h"

namespace vmlab::cli {

// What a port provides: the Program its assembler gives, the machine's name for messages
// ("stack machine"), loading (a port may warn about the program), whether a run under the
// options takes the machine's own loop, the run with its trace line, and the machine, whose
// snapshot() every report and view reads.
template <class Port>
concept machine_port = requires(Port& port, const Port& loaded, Console& console,
                                const SourceFile& source, typename Port::Program program,
                                const RunOptions& options, TraceWriter& trace) {
    { Port::machine_name } -> std::convertible_to<std::string_view>;
    port.load(console, source, std::move(program), options);
    { loaded.runs_plain(options) } -> std::same_as<bool>;
    port.run(options, trace);
    { loaded.machine().snapshot() } -> std::same_as<state_record>;
};

// A program ready to load, with where its instructions came from.
template <class Program>
struct Assembled {
    Program program;
    ProgramOrigin origin;
};

template <machine_port Port>
int run_program(Console& console, const SourceFile& source, Port& port,
                Assembled<typename Port::Program> assembled, const RunOptions& options) {
    console.activity = "obtaining the memory of the " + std::string(Port::machine_name);
    port.load(console, source, std::move(assembled.program), options);
    console.activity = "running " + source.name() + " on the " + std::string(Port::machine_name);
    TraceWriter trace(console.err, options.format == OutputFormat::json);
    port.run(options, trace);
    trace.flush();
    const std::string words = session::fault_words(port.machine());
    return finish_run(console, source, port.machine().snapshot(), options, assembled.origin, words);
}

// assemble(console, source) gives the Assembled program, or nothing once it has reported the
// error.
template <machine_port Port, class Assemble>
int run_machine_command(Console& console, const InputFile& file, const RunOptions& options,
                        Port& port, const Assemble& assemble) {
    ReadResult read = read_source(console, file);
    if (!read.source)
        return read_failure_status(read.failure);
    const SourceFile& source = *read.source;
    console.activity = "assembling " + source.name();
    std::optional<Assembled<typename Port::Program>> program = assemble(console, source);
    if (!program)
        return exit_rejected;
    return run_program(console, source, port, std::move(*program), options);
}

// Every error an assembler found: the first, then those after it.
template <class Assembly>
void report_errors(Console& console, const SourceFile& source, const Assembly& assembly) {
    report_error(console.err, source, *assembly.error);
    for (const Diagnostic& error : assembly.further_errors)
        report_error(console.err, source, error);
}

// The usual assembler shape: a result with `program`, its `positions`, an optional `error`
// diagnostic and the `further_errors` after it.
template <class Assembly>
std::optional<Assembled<decltype(Assembly::program)>> program_or_report(Console& console,
                                                                        const SourceFile& source,
                                                                        Assembly assembly) {
    if (assembly.error) {
        report_errors(console, source, assembly);
        return std::nullopt;
    }
    return Assembled<decltype(Assembly::program)>{std::move(assembly.program),
                                                  {std::move(assembly.positions), std::nullopt}};
}

}  // namespace vmlab::cli
