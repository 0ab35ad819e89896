// run, tokens, ast and bytecode: the subcommands that read a program of the language.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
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
    // What an out-of-memory message names.
    console.activity = std::string(!options.build_tree      ? "tokenizing "
                                   : !options.generate_code ? "parsing "
                                                            : "compiling ") +
                       read.source->name();
    std::optional<Compilation> compiled = compile_source(console, *read.source, options);
    if (!compiled)
        return exit_rejected;
    return use(*read.source, *compiled);
}

int run_command(Console& console, const InputFile& file, const RunOptions& options,
                const EngineChoice& engine) {
    return with_compilation(
        console, file, {}, [&](const SourceFile& source, Compilation& compiled) {
            console.activity = "running " + source.name() + " on the stack machine";
            // Only the code runs: the tokens, the tree and the labelled code go before it.
            compiled.tokens = {};
            compiled.tree.reset();
            compiled.labelled = {};
            Assembled<std::vector<StackmachineInstruction>> program{
                std::move(compiled.bytecode.code),
                {std::move(compiled.bytecode.positions), std::move(compiled.variables)}};
            return run_stackmachine(console, source, std::move(program), options, engine);
        });
}

// The tree's list one node a line, each written as it is made: as long as the tree, however
// deep, and never held whole.
void write_tree_json(Console& console, const Compilation& compiled) {
    bool first = true;
    console.out << "[";
    json::for_each_tree_node(compiled, [&](const json::json& node) {
        console.out << (first ? "\n" : ",\n") << node.dump();
        first = false;
    });
    console.out << (first ? "]\n" : "\n]\n");
}

// A list written one element a line as each is made, so that only one element is ever in
// memory: element(i) gives the i-th of count.
template <class Element>
void write_json_list(Console& console, std::size_t count, const Element& element) {
    console.out << "[";
    for (std::size_t i = 0; i < count; ++i)
        console.out << (i == 0 ? "\n" : ",\n") << element(i).dump();
    console.out << (count == 0 ? "]\n" : "\n]\n");
}

// A position in a slice that starts at `base` of the whole text, as a position in the text.
SourcePosition in_text(SourcePosition in_slice, SourcePosition base) {
    if (in_slice.line == 1)
        return {base.line, base.column + in_slice.column - 1};
    return {base.line + in_slice.line - 1, in_slice.column};
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Tokenizes the text a slice at a time, each slice ending just after a space (no token spans
// one), so that only one slice's tokens are held at once however large the text. use(tokens)
// gets each slice's tokens, their positions those in the whole text; the first illegal
// character ends the walk and is returned, placed in the whole text.
template <class Use>
std::optional<Diagnostic> for_each_token_slice(std::string_view text, const Use& use) {
    constexpr std::size_t slice = 1 << 20;
    SourcePosition base;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = std::min(text.size(), start + slice);
        while (end < text.size() && !is_space(text[end - 1]))
            ++end;
        TokenizeResult part = tokenize_checked(text.substr(start, end - start));
        if (part.error) {
            Diagnostic error = *part.error;
            error.position = in_text(error.position, base);
            for (DiagnosticNote& note : error.notes)
                note.position = in_text(note.position, base);
            return error;
        }
        for (SourcePosition& position : part.positions)
            position = in_text(position, base);
        use(part);
        base = in_text(part.end, base);
        start = end;
    }
    return std::nullopt;
}

// The tokens are written as the slices are made: a first walk finds any illegal character (a
// rejected program writes nothing on standard output), a second writes.
int tokens_command(Console& console, const InputFile& file, OutputFormat format) {
    ReadResult read = read_source(console, file);
    if (!read.source)
        return read_failure_status(read.failure);
    const SourceFile& source = *read.source;
    console.activity = "tokenizing " + source.name();
    if (const std::optional<Diagnostic> error =
            for_each_token_slice(source.text(), [](const TokenizeResult&) {})) {
        report_error(console.err, source, *error);
        return exit_rejected;
    }
    console.activity = "writing the tokens of " + source.name();
    bool first = true;
    if (format == OutputFormat::json)
        console.out << "[";
    for_each_token_slice(source.text(), [&](const TokenizeResult& tokens) {
        for (std::size_t i = 0; i < tokens.tokens.size(); ++i) {
            if (format == OutputFormat::json) {
                console.out << (first ? "\n" : ",\n") << json::token_view(tokens, i).dump();
                first = false;
                continue;
            }
            const Token& token = tokens.tokens[i];
            console.out << token_type_name(token.type);
            if (!token.text.empty())
                console.out << ' ' << token.text;
            console.out << '\n';
        }
    });
    if (format == OutputFormat::json)
        console.out << (first ? "]\n" : "\n]\n");
    return exit_success;
}

int ast_command(Console& console, const InputFile& file, OutputFormat format) {
    CompileOptions tree_only;
    tree_only.generate_code = false;
    return with_compilation(console, file, tree_only,
                            [&](const SourceFile&, Compilation& compiled) {
                                if (format == OutputFormat::json)
                                    write_tree_json(console, compiled);
                                else
                                    dump_tree(console.out, *compiled.tree->root);
                                return exit_success;
                            });
}

int bytecode_command(Console& console, const InputFile& file, bool labels, bool bare,
                     OutputFormat format) {
    return with_compilation(
        console, file, {}, [&](const SourceFile& source, Compilation& compiled) {
            console.activity = "writing the bytecode of " + source.name();
            const LocatedCode& program = labels ? compiled.labelled : compiled.bytecode;
            if (format == OutputFormat::json) {
                write_json_list(console, program.code.size(), [&](std::size_t i) {
                    return json::instruction_view(program.code, program.positions, i);
                });
                return exit_success;
            }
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
