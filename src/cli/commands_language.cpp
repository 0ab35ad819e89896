// run, tokens, ast and bytecode: the subcommands that read a program of the language.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/each_line.h"
#include "cli/exit_status.h"
#include "cli/output_format.h"
#include "cli/run_options.h"
#include "cli/run_stackmachine.h"
#include "compiler/pipeline.h"
#include "json/views.h"
#include "listing/ast_dump.h"
#include "listing/stackmachine_listing.h"

namespace vmlab::cli {

namespace {

// Compiles the source, reporting the error and the warnings; nothing on an error.
std::optional<Compilation> compile_source(Console& console, const SourceFile& source,
                                          const CompileOptions& options = {}) {
    Compilation compiled = compile(source.text(), options);
    if (compiled.error) {
        report_error(console.err, source, *compiled.error);
        return std::nullopt;
    }
    for (const Diagnostic& warning : compiled.warnings)
        report_warning(console.err, source, warning);
    return compiled;
}

// Reads and compiles the file, then hands the source and its compilation to `use`; a failed
// read or a rejected program ends the command with its status instead.
template <class Use>
int with_compilation(Console& console, const InputFile& file, const CompileOptions& options,
                     Use use) {
    ReadResult read = read_source(console, file);
    if (!read.source)
        return read_failure_status(read.failure);
    std::optional<Compilation> compiled = compile_source(console, *read.source, options);
    if (!compiled)
        return exit_rejected;
    return use(*read.source, *compiled);
}

int run_command(Console& console, const InputFile& file, const RunOptions& options,
                const EngineChoice& engine) {
    return with_compilation(
        console, file, {}, [&](const SourceFile& source, Compilation& compiled) {
            Assembled<std::vector<StackmachineInstruction>> program{
                std::move(compiled.bytecode.code),
                {std::move(compiled.bytecode.positions), std::move(compiled.variables)}};
            return run_stackmachine(console, source, std::move(program), options, engine);
        });
}

void write_json(Console& console, const json::json& view) {
    console.out << view.dump(2) << '\n';
}

// A list one element a line: as long as its elements, however deep the tree they describe.
void write_json_lines(Console& console, const json::json& list) {
    console.out << "[";
    const char* separator = "\n";
    for (const json::json& element : list) {
        console.out << separator << element.dump();
        separator = ",\n";
    }
    console.out << "\n]\n";
}

int tokens_command(Console& console, const InputFile& file, OutputFormat format) {
    CompileOptions tokens_only;
    tokens_only.build_tree = false;
    return with_compilation(console, file, tokens_only,
                            [&](const SourceFile&, Compilation& compiled) {
                                if (format == OutputFormat::json) {
                                    write_json(console, json::tokens_view(compiled));
                                    return exit_success;
                                }
                                for (const Token& token : compiled.tokens.tokens) {
                                    console.out << token_type_name(token.type);
                                    if (!token.text.empty())
                                        console.out << ' ' << token.text;
                                    console.out << '\n';
                                }
                                return exit_success;
                            });
}

int ast_command(Console& console, const InputFile& file, OutputFormat format) {
    CompileOptions tree_only;
    tree_only.generate_code = false;
    return with_compilation(console, file, tree_only,
                            [&](const SourceFile&, Compilation& compiled) {
                                if (format == OutputFormat::json)
                                    write_json_lines(console, json::tree_view(compiled));
                                else
                                    dump_tree(console.out, *compiled.tree->root);
                                return exit_success;
                            });
}

int bytecode_command(Console& console, const InputFile& file, bool labels, bool bare,
                     OutputFormat format) {
    return with_compilation(console, file, {}, [&](const SourceFile&, Compilation& compiled) {
        if (format == OutputFormat::json) {
            write_json(console,
                       labels ? json::labelled_view(compiled) : json::bytecode_view(compiled));
            return exit_success;
        }
        const LocatedCode& program = labels ? compiled.labelled : compiled.bytecode;
        if (bare)
            console.out << format_listing(program.code);
        else
            write_annotated(console.out, program, labels);
        return exit_success;
    });
}

struct LanguageOptions {
    InputFile file;
    RunOptions run;
    EngineChoice engine;
    bool labels = false;
    bool each_line = false;
    bool bare = false;
    OutputFormat format = OutputFormat::text;  // of the listings
};

}  // namespace

void add_language_commands(CLI::App& app, Action& action) {
    auto options = std::make_shared<LanguageOptions>();

    CLI::App* run = app.add_subcommand("run", "Compile a program and run it on the stack machine");
    add_run_options(*run, options->run);
    add_engine_option(*run, options->engine);
    add_each_line_option(*run, options->each_line);
    add_program_operand(*run, options->file);
    when_chosen(*run, action, options, [](Console& console, const LanguageOptions& chosen) {
        const EachLine lines(console.out, chosen.each_line);
        return run_command(console, chosen.file, chosen.run, chosen.engine);
    });

    CLI::App* tokens = app.add_subcommand("tokens", "List the tokens of a program");
    add_format_option(*tokens, options->format, "the tokens");
    add_program_operand(*tokens, options->file);
    when_chosen(*tokens, action, options, [](Console& console, const LanguageOptions& chosen) {
        return tokens_command(console, chosen.file, chosen.format);
    });

    CLI::App* ast = app.add_subcommand("ast", "Show the syntax tree of a program");
    add_format_option(*ast, options->format, "the tree");
    add_program_operand(*ast, options->file);
    when_chosen(*ast, action, options, [](Console& console, const LanguageOptions& chosen) {
        return ast_command(console, chosen.file, chosen.format);
    });

    CLI::App* bytecode =
        app.add_subcommand("bytecode", "Compile a program and list its stack-machine bytecode");
    bytecode->add_flag("--labels", options->labels,
                       "List the code before jump resolution, with its jumptarget markers");
    bytecode->add_flag("--bare", options->bare,
                       "Only the instructions, without the comments that give each one's index, "
                       "source line:column and jump destination");
    add_format_option(*bytecode, options->format, "the listing");
    add_program_operand(*bytecode, options->file);
    when_chosen(*bytecode, action, options, [](Console& console, const LanguageOptions& chosen) {
        return bytecode_command(console, chosen.file, chosen.labels, chosen.bare, chosen.format);
    });
}

}  // namespace vmlab::cli
