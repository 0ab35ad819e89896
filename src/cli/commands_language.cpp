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

// Reads and compiles the file, then hands the source and its compilation to `use`; a failed
// read or a rejected program ends the command with its status instead, after its error (a
// program whose code would pass --max-code stops as a run limit does), and the warnings of a
// program that compiled go out before its use.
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
    Compilation compiled = compile(read.source->text(), options);
    if (compiled.error) {
        Diagnostic error = *compiled.error;
        if (compiled.code_limit)
            error.message += " (--max-code N raises the limit)";
        report_error(console.err, *read.source, error);
        return compiled.code_limit ? exit_limit : exit_rejected;
    }
    for (const Diagnostic& warning : compiled.warnings)
        report_warning(console.err, *read.source, warning);
    return use(*read.source, compiled);
}

// The compilation that runs or lists code, under the --max-code of the command line, keeping
// only the views the command shows.
CompileOptions code_options(std::uint64_t max_code, bool labels = false, bool line_table = true) {
    CompileOptions options;
    options.max_bytecode = max_code;
    options.keep_tokens = false;
    options.keep_labelled = labels;
    options.line_table = line_table;
    options.keep_tree = false;  // neither runs nor listings read it
    return options;
}

int run_command(Console& console, const InputFile& file, const RunOptions& options,
                const EngineChoice& engine, std::uint64_t max_code) {
    return with_compilation(
        console, file, code_options(max_code),
        [&](const SourceFile& source, Compilation& compiled) {
            console.activity = "running " + source.name() + " on the stack machine";
            compiled.tree.reset();  // not needed to run: its memory goes back first
            Assembled<std::vector<StackmachineInstruction>> program{
                std::move(compiled.bytecode.code),
                {std::move(compiled.bytecode.positions), std::move(compiled.variables)}};
            return run_stackmachine(console, source, std::move(program), options, engine);
        });
}

// The tree's list one node a line, each written as it is made from the text (which has been
// checked): as long as the tree, however deep, and never held whole.
void write_tree_json(Console& console, std::string_view text) {
    bool first = true;
    console.out << "[";
    json::for_each_tree_node_of_text(text, [&](const json::json& node) {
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

// The tokens in their compact form (8 bytes each), spelt out and written a block at a time, so
// that the records of no more than a block are held at once however large the text.
int tokens_command(Console& console, const InputFile& file, OutputFormat format) {
    ReadResult read = read_source(console, file);
    if (!read.source)
        return read_failure_status(read.failure);
    const SourceFile& source = *read.source;
    console.activity = "tokenizing " + source.name();
    const SourceTokens tokens = tokenize_source(source.text());
    if (tokens.error) {
        report_error(console.err, source, *tokens.error);
        return exit_rejected;
    }
    console.activity = "writing the tokens of " + source.name();
    if (format == OutputFormat::json)
        console.out << "[";
    constexpr std::size_t block_size = 1 << 16;
    SourceTokens block;
    block.positions = tokens.positions;
    block.end = tokens.end;
    for (std::size_t start = 0; start < tokens.tokens.size(); start += block_size) {
        const auto from = tokens.tokens.begin() + static_cast<std::ptrdiff_t>(start);
        block.tokens.assign(from, from + static_cast<std::ptrdiff_t>(
                                             std::min(block_size, tokens.tokens.size() - start)));
        const TokenizeResult spelt = spell_out(source.text(), block);
        for (std::size_t i = 0; i < spelt.tokens.size(); ++i) {
            if (format == OutputFormat::json) {
                console.out << (start + i == 0 ? "\n" : ",\n") << json::token_view(spelt, i).dump();
                continue;
            }
            const Token& token = spelt.tokens[i];
            console.out << token_type_name(token.type);
            if (!token.text.empty())
                console.out << ' ' << token.text;
            console.out << '\n';
        }
    }
    if (format == OutputFormat::json)
        console.out << (tokens.tokens.empty() ? "]\n" : "\n]\n");
    return exit_success;
}

int ast_command(Console& console, const InputFile& file, OutputFormat format) {
    CompileOptions tree_only;
    tree_only.generate_code = false;
    tree_only.keep_tokens = false;  // the listings read the tree only: spelt-out tokens cost
                                    // about 50 bytes each
    // The text is checked first (nothing is written for a rejected one), then listed from the
    // text a statement at a time: the tree is never held whole.
    tree_only.keep_tree = false;
    return with_compilation(console, file, tree_only, [&](const SourceFile& source, Compilation&) {
        if (format == OutputFormat::json)
            write_tree_json(console, source.text());
        else
            dump_program(console.out, source.text());
        return exit_success;
    });
}

int bytecode_command(Console& console, const InputFile& file, bool labels, bool bare,
                     OutputFormat format, std::uint64_t max_code) {
    const bool line_table = !bare || format == OutputFormat::json;
    return with_compilation(
        console, file, code_options(max_code, labels, line_table),
        [&](const SourceFile& source, Compilation& compiled) {
            compiled.tree.reset();  // the listings need only the code
            console.activity = "writing the bytecode of " + source.name();
            const LocatedCode& program = labels ? compiled.labelled : compiled.bytecode;
            if (format == OutputFormat::json) {
                write_json_list(console, program.code.size(), [&](std::size_t i) {
                    return json::instruction_view(program.code, program.positions, i);
                });
                return exit_success;
            }
            if (bare)
                write_listing(console.out, program.code);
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
    std::uint64_t max_code = default_max_bytecode;
};

void add_max_code_option(CLI::App& command, std::uint64_t& max_code) {
    command
        .add_option("--max-code", max_code,
                    "Refuse a program whose bytecode would be longer than N instructions, before "
                    "building it (exit status 4; default " +
                        std::to_string(default_max_bytecode) + ", at most " +
                        std::to_string(max_bytecode_size) + ")")
        ->check(CLI::Range(std::uint64_t{0}, max_bytecode_size).description(""))
        ->type_name("N");
}

}  // namespace

void add_language_commands(CLI::App& app, Action& action) {
    auto options = std::make_shared<LanguageOptions>();

    CLI::App* run = app.add_subcommand("run", "Compile a program and run it on the stack machine");
    add_run_options(*run, options->run);
    add_engine_option(*run, options->engine);
    add_each_line_option(*run, options->each_line);
    add_max_code_option(*run, options->max_code);
    add_program_operand(*run, options->file);
    when_chosen(*run, action, options, [](Console& console, const LanguageOptions& chosen) {
        const EachLine lines(console.out, chosen.each_line);
        return run_command(console, chosen.file, chosen.run, chosen.engine, chosen.max_code);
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
    add_max_code_option(*bytecode, options->max_code);
    add_program_operand(*bytecode, options->file);
    when_chosen(*bytecode, action, options, [](Console& console, const LanguageOptions& chosen) {
        return bytecode_command(console, chosen.file, chosen.labels, chosen.bare, chosen.format,
                                chosen.max_code);
    });
}

}  // namespace vmlab::cli
