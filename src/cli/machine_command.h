// The one way a subcommand runs a machine: read the input, assemble it (reporting what is
// wrong), load the program, run it as the options ask, report how the run ended. What differs
// between the machines is in their ports (cli/ports/), each of which provides:
//   Program                      what the assembler gives and load takes
//   machine_name                 for messages ("stack machine")
//   load(console, source, prog)  makes the machine and gives it the program
//   run(options, trace)          runs it under the options' limits; how the run ended
//   result(end)                  the record of that end, with the machine's counters
//   view()                       what --state shows
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "cli/console.h"
#include "cli/diagnostics.h"
#include "cli/exit_status.h"
#include "cli/run_options.h"
#include "cli/run_report.h"
#include "cli/source.h"
#include "cli/trace.h"

namespace vmlab::cli {

// A program ready to load, with where its instructions came from.
template <class Program>
struct Assembled {
    Program program;
    ProgramOrigin origin;
};

template <class Port>
int run_program(Console& console, const SourceFile& source, Port& port,
                Assembled<typename Port::Program> assembled, const RunOptions& options) {
    console.activity = "obtaining the memory of the " + std::string(Port::machine_name);
    port.load(console, source, std::move(assembled.program));
    console.activity = "running " + source.name() + " on the " + std::string(Port::machine_name);
    TraceWriter trace(console.err, options.format == OutputFormat::json);
    const run_end end = port.run(options, trace);
    trace.flush();
    const RunResult result = port.result(end);
    const std::string fault_words =
        end == run_end::faulted ? port.fault_detail(result.fault_at) : std::string();
    return finish_run(console, source, result, port.view(), options, assembled.origin, fault_words);
}

// assemble(console, source) gives the Assembled program, or nothing once it has reported the
// error.
template <class Port, class Assemble>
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

// The usual assembler shape: a result with `program`, its `positions` and an optional `error`
// diagnostic.
template <class Assembly>
std::optional<Assembled<decltype(Assembly::program)>> program_or_report(Console& console,
                                                                        const SourceFile& source,
                                                                        Assembly assembly) {
    if (assembly.error) {
        report_error(console.err, source, *assembly.error);
        return std::nullopt;
    }
    return Assembled<decltype(Assembly::program)>{std::move(assembly.program),
                                                  {std::move(assembly.positions), std::nullopt}};
}

}  // namespace vmlab::cli
