// ir and asm: the views of the native tier's compiler, stage by stage.
#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/exit_status.h"
#include "cli/output_format.h"
#include "cli/run_options.h"
#include "cli/source.h"
#include "compiler/pipeline.h"
#include "json/ir_view.h"
#include "vm/jit/ir/compile.h"
#include "vm/jit/ir/ir_text.h"
#include "vm/jit/ir/passes/passes.h"

namespace vmlab::cli {

namespace {

struct NativeOptions {
    InputFile file;
    std::string after;
    std::vector<std::string> disabled;
    bool passes = false;
    bool counted = false;
    std::size_t max_stack = std::numeric_limits<std::size_t>::max();
    OutputFormat format = OutputFormat::text;
};

// The checks of the pass names, with the names the command knows in the message.
std::string known_passes() {
    std::string names;
    for (const IrPass& pass : ir_passes())
        names += (names.empty() ? "" : ", ") + std::string(pass.name);
    return names;
}

int check_pass(Console& console, const std::string& name) {
    if (find_pass(name) != nullptr)
        return exit_success;
    console.err << "vmlab: error: no pass named '" << name << "' (the passes: " << known_passes()
                << ")\n";
    return exit_usage;
}

int ir_command(Console& console, const NativeOptions& options) {
    if (options.passes) {
        for (const IrPass& pass : ir_passes())
            console.out << pass.name << "  " << pass.does << '\n';
        return exit_success;
    }
    PassOptions passes;
    for (const std::string& name : options.disabled) {
        if (const int status = check_pass(console, name); status != exit_success)
            return status;
        passes.disabled.insert(name);
    }
    if (!options.after.empty()) {
        if (const int status = check_pass(console, options.after); status != exit_success)
            return status;
        passes.stop_after = options.after;
    }
    ReadResult read = read_source(console, options.file);
    if (!read.source)
        return read_failure_status(read.failure);
    CompileOptions compile_options;
    compile_options.keep_tokens = false;
    compile_options.keep_tree = false;
    Compilation compiled = compile(read.source->text(), compile_options);
    if (compiled.error) {
        report_error(console.err, *read.source, *compiled.error);
        return compiled.code_limit ? exit_limit : exit_rejected;
    }
    const std::optional<IrFunction> function =
        build_ir(compiled.bytecode.code, 0, 0, {options.counted, options.max_stack}, passes);
    if (!function) {
        console.err << "vmlab: error: " << read.source->name()
                    << ": the native tier declines this program (its stack depth is not fixed)\n";
        return exit_rejected;
    }
    if (options.format == OutputFormat::json)
        console.out << json::ir_view(*function, compiled.bytecode.positions).dump() << '\n';
    else
        write_ir_text(console.out, *function);
    return exit_success;
}

}  // namespace

void add_native_commands(CLI::App& app, Action& action) {
    auto options = std::make_shared<NativeOptions>();
    CLI::App* ir = app.add_subcommand(
        "ir", "Show the native tier's intermediate representation of a program after its passes");
    ir->add_option("--after", options->after, "Show it after the pass named PASS")
        ->type_name("PASS");
    ir->add_option("--disable-pass", options->disabled, "Leave the pass named PASS out (repeatable)")
        ->type_name("PASS");
    ir->add_flag("--passes", options->passes,
                 "List the passes in order, each with what it does, and do nothing else");
    ir->add_flag("--counted", options->counted,
                 "Compile for a run under a step budget (--max-steps), which counts its steps");
    ir->add_option("--stack-limit", options->max_stack,
                   "Compile for a run that stops when the stack holds more than N values")
        ->type_name("N");
    add_format_option(*ir, options->format, "the IR");
    add_program_operand(*ir, options->file);
    when_chosen(*ir, action, options, [](Console& console, const NativeOptions& chosen) {
        return ir_command(console, chosen);
    });
}

}  // namespace vmlab::cli
