// run, tokens, ast and bytecode: the subcommands that read a program of the language.
#include <memory>
#include <optional>

#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/exit_status.h"
#include "cli/run_options.h"
#include "cli/run_stackmachine.h"
#include "compiler/pipeline.h"
#include "listing/ast_dump.h"
#include "listing/stackmachine_listing.h"

namespace vmlab::cli {

namespace {

// Compiles the source, reporting the error and the warnings; nothing on an error. An error of
// the whole text (it has no position) is reported at its start.
std::optional<Compilation> compile_source(Console& console, const SourceFile& source,
                                          const CompileOptions& options = {}) {
    Compilation compiled = compile(source.text(), options);
    if (compiled.error) {
        report_error(
            console.err, source,
            {compiled.error->message, compiled.error->position.value_or(SourcePosition{})});
        return std::nullopt;
    }
    for (const Diagnostic& warning : compiled.warnings)
        report_warning(console.err, source, warning);
    return compiled;
}

int run_command(Console& console, const InputFile& file, const RunOptions& options, Engine engine) {
    ReadResult read = read_source(console, file);
    if (!read.source)
        return read_failure_status(read.failure);
    std::optional<SourceFile>& source = read.source;
    std::optional<Compilation> compiled = compile_source(console, *source);
    if (!compiled)
        return exit_rejected;
    Assembled<std::vector<StackmachineInstruction>> program{
        std::move(compiled->bytecode.code),
        {std::move(compiled->bytecode.positions), std::move(compiled->variables)}};
    return run_stackmachine(console, *source, std::move(program), options, engine);
}

int tokens_command(Console& console, const InputFile& file) {
    ReadResult read = read_source(console, file);
    if (!read.source)
        return read_failure_status(read.failure);
    std::optional<SourceFile>& source = read.source;
    CompileOptions tokens_only;
    tokens_only.build_tree = false;
    std::optional<Compilation> compiled = compile_source(console, *source, tokens_only);
    if (!compiled)
        return exit_rejected;
    for (const Token& token : compiled->tokens.tokens) {
        console.out << token_type_name(token.type);
        if (!token.text.empty())
            console.out << ' ' << token.text;
        console.out << '\n';
    }
    return exit_success;
}

int ast_command(Console& console, const InputFile& file) {
    ReadResult read = read_source(console, file);
    if (!read.source)
        return read_failure_status(read.failure);
    std::optional<SourceFile>& source = read.source;
    CompileOptions tree_only;
    tree_only.generate_code = false;
    std::optional<Compilation> compiled = compile_source(console, *source, tree_only);
    if (!compiled)
        return exit_rejected;
    dump_tree(console.out, *compiled->tree->root);
    return exit_success;
}

int bytecode_command(Console& console, const InputFile& file, bool labels) {
    ReadResult read = read_source(console, file);
    if (!read.source)
        return read_failure_status(read.failure);
    std::optional<SourceFile>& source = read.source;
    std::optional<Compilation> compiled = compile_source(console, *source);
    if (!compiled)
        return exit_rejected;
    const LocatedCode& program = labels ? compiled->labelled : compiled->bytecode;
    for (const StackmachineInstruction& instruction : program.code) {
        console.out << format_instruction(instruction) << '\n';
    }
    return exit_success;
}

struct LanguageOptions {
    InputFile file;
    RunOptions run;
    Engine engine = Engine::fast;
    bool labels = false;
};

}  // namespace

void add_language_commands(CLI::App& app, Action& action) {
    auto options = std::make_shared<LanguageOptions>();

    CLI::App* run = app.add_subcommand("run", "Compile a program and run it on the stack machine");
    add_run_options(*run, options->run);
    add_engine_option(*run, options->engine);
    add_file_operand(*run, options->file);
    run->callback([&action, options] {
        action = [options](Console& console) {
            return run_command(console, options->file, options->run, options->engine);
        };
    });

    CLI::App* tokens = app.add_subcommand("tokens", "List the tokens of a program");
    add_file_operand(*tokens, options->file);
    tokens->callback([&action, options] {
        action = [options](Console& console) { return tokens_command(console, options->file); };
    });

    CLI::App* ast = app.add_subcommand("ast", "Show the syntax tree of a program");
    add_file_operand(*ast, options->file);
    ast->callback([&action, options] {
        action = [options](Console& console) { return ast_command(console, options->file); };
    });

    CLI::App* bytecode =
        app.add_subcommand("bytecode", "Compile a program and list its stack-machine bytecode");
    bytecode->add_flag("--labels", options->labels,
                       "List the code before jump resolution, with its jumptarget markers");
    add_file_operand(*bytecode, options->file);
    bytecode->callback([&action, options] {
        action = [options](Console& console) {
            return bytecode_command(console, options->file, options->labels);
        };
    });
}

}  // namespace vmlab::cli
