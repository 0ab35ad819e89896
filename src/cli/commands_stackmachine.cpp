// sm: assembles a stack-machine listing and runs it.
#include <memory>
#include <optional>
#include <string>

#include "analysis/verify.h"
#include "cli/commands.h"
#include "cli/each_line.h"
#include "cli/exit_status.h"
#include "cli/machine_command.h"
#include "cli/run_stackmachine.h"
#include "compiler/compiler.h"
#include "formats/stackmachine_listing_reader.h"
#include "listing/stackmachine_listing.h"

namespace vmlab::cli {

namespace {

using Program = StackmachinePort::Program;

struct StackmachineOptions {
    InputFile file;
    RunOptions run;
    bool resolve_labels = false;
    bool verify = false;
    bool unchecked_jumps = false;
    EngineChoice engine;
    bool each_line = false;
};

// A jump out of the program is almost certainly a mistake and rejects the listing, unless
// --unchecked-jumps asks to see what the machine does with it (the run ends there). Code whose
// stack depth does not add up the way compiled code does is only suspicious in hand-written
// code (a loop may do it on purpose, or a fault may be the point), so that check is asked for
// with --verify. (The listing's reader gives no opcode outside the instruction set.)
bool check_program(Console& console, const SourceFile& source, const ListingAssembly& assembly,
                   bool shape, bool jumps) {
    const auto at = [&assembly](int index) {
        const auto i = static_cast<std::size_t>(index);
        return i < assembly.positions.size() ? assembly.positions[i] : SourcePosition{};
    };
    if (auto problem = jumps ? verify(assembly.program, VerifyLevel::basic) : std::nullopt) {
        report_error(console.err, source, Diagnostic{problem->message, at(problem->index)});
        return false;
    }
    if (auto problem =
            shape ? verify(assembly.program, VerifyLevel::compiler_shape) : std::nullopt) {
        report_error(console.err, source, Diagnostic{problem->message, at(problem->index)});
        return false;
    }
    return true;
}

// Where the first jumptarget marker of a listing stands, if it has one.
std::optional<SourcePosition> first_marker(const ListingAssembly& assembly) {
    for (std::size_t i = 0; i < assembly.program.size() && i < assembly.positions.size(); ++i) {
        if (assembly.program[i].type == StackmachineInstruction::JumpTarget)
            return assembly.positions[i];
    }
    return std::nullopt;
}

int sm_command(Console& console, const StackmachineOptions& options) {
    StackmachinePort port(options.engine);
    // Unresolved, the jumps of `bytecode --labels` output take their label numbers for
    // instruction indexes, and such a run goes astray: a run that ends badly says so.
    std::optional<SourcePosition> marker;
    std::string name, marker_line;  // the source is gone once the run is over
    const int status = run_machine_command(
        console, options.file, options.run, port,
        [&](Console& io, const SourceFile& source) -> std::optional<Assembled<Program>> {
            ListingAssembly assembly = StackmachinePort::Kind::assemble(source.text());
            if (assembly.error) {
                report_errors(io, source, assembly);
                return std::nullopt;
            }
            if (options.resolve_labels) {
                const LabelResolution resolution = resolve_listing_labels(assembly);
                for (const Diagnostic& warning : resolution.warnings)
                    report_warning(io.err, source, warning);
                if (resolution.error) {
                    report_error(io.err, source, *resolution.error);
                    return std::nullopt;
                }
            }
            if (!check_program(io, source, assembly, options.verify, !options.unchecked_jumps))
                return std::nullopt;
            if (!options.resolve_labels) {
                marker = first_marker(assembly);
                name = source.name();
                marker_line = marker ? std::string(source.line(marker->line)) : std::string();
            }
            return Assembled<Program>{std::move(assembly.program),
                                      {std::move(assembly.positions), std::nullopt}};
        });
    if (marker && (status == exit_fault || status == exit_limit)) {
        const SourceFile excerpt(
            name, std::string(static_cast<std::size_t>(marker->line - 1), '\n') + marker_line);
        report_note(console.err, excerpt,
                    {"the listing has jumptarget labels: if it is the output of 'bytecode "
                     "--labels', run it with --resolve-labels",
                     *marker});
    }
    return status;
}

}  // namespace

void add_stackmachine_command(CLI::App& app, Action& action) {
    auto options = std::make_shared<StackmachineOptions>();
    CLI::App* sm = app.add_subcommand("sm", "Assemble a stack-machine listing and run it");
    add_run_options(*sm, options->run);
    add_engine_option(*sm, options->engine);
    sm->add_flag("--resolve-labels", options->resolve_labels,
                 "Resolve jumps to jumptarget labels first (reads `bytecode --labels` output)");
    sm->add_flag("--verify", options->verify,
                 "Also reject what compiled code never holds: a jumptarget marker left in "
                 "(--resolve-labels removes them), an instruction that takes more values than "
                 "the stack holds, an instruction reached with two stack depths, and an end or "
                 "halt with values left on the stack");
    sm->add_flag("--unchecked-jumps", options->unchecked_jumps,
                 "Run a jump whose target lies outside the program instead of rejecting the "
                 "listing: the run ends there, as past the last instruction");
    add_each_line_option(*sm, options->each_line);
    add_file_operand(*sm, options->file);
    when_chosen(*sm, action, options, [](Console& console, const StackmachineOptions& chosen) {
        const EachLine lines(console.out, chosen.each_line);
        return sm_command(console, chosen);
    });
}

}  // namespace vmlab::cli
