// sm: assembles a stack-machine listing and runs it.
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/exit_status.h"
#include "cli/run_options.h"
#include "cli/run_stackmachine.h"
#include "compiler/compiler.h"
#include "listing/stackmachine_listing.h"

namespace vmlab::cli {

namespace {

struct StackmachineOptions {
    std::string file;
    RunOptions run;
    bool resolve_labels = false;
};

int sm_command(const StackmachineOptions& options) {
    std::optional<SourceFile> source = read_source(options.file);
    if (!source)
        return exit_usage;
    ListingAssembly assembly = assemble_listing(source->text());
    if (assembly.error) {
        report_error(std::cerr, *source, *assembly.error);
        return exit_rejected;
    }
    if (options.resolve_labels)
        assembly.program = calculate_jumps(std::move(assembly.program));
    return run_stackmachine(*source, std::move(assembly.program), options.run);
}

}  // namespace

void add_stackmachine_command(CLI::App& app, Action& action) {
    auto options = std::make_shared<StackmachineOptions>();
    CLI::App* sm = app.add_subcommand("sm", "Assemble a stack-machine listing and run it");
    add_run_options(*sm, options->run);
    sm->add_flag("--resolve-labels", options->resolve_labels,
                 "Resolve jumps to jumptarget labels first (reads `bytecode --labels` output)");
    add_file_operand(*sm, options->file);
    sm->callback([&action, options] { action = [options] { return sm_command(*options); }; });
}

}  // namespace vmlab::cli
