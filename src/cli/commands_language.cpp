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

// Compiles the source, reporting the error and the warnings; nothing on an error. An error of
// the whole text (it has no position) is reported at its start.
std::optional<Compilation> compile_source(Console& console, const SourceFile& source,
                                          const CompileOptions& options = {}) {
    Compilation compiled = compile(source.text(), options);
    if (compiled.error) {
        report_error(console.err, source,
                     {compiled.error->message, compiled.error->position.value_or(SourcePosition{}),
                      compiled.error->notes});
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

void write_json(Console& console, const json::json& view) {
    console.out << view.dump(2) << '\n';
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
                                    write_json(console, json::tree_view(compiled));
                                else
                                    dump_tree(console.out, *compiled.tree->root);
                                return exit_success;
                            });
}

// Where each label's marker stands in labelled code; a label marked twice resolves to its
// last marker, as jump resolution does.
std::unordered_map<int, std::size_t> label_markers(const LocatedCode& program) {
    std::unordered_map<int, std::size_t> markers;
    for (std::size_t i = 0; i < program.code.size(); ++i) {
        if (program.code[i].type == StackmachineInstruction::JumpTarget)
            markers[program.code[i].opt_data] = i;
    }
    return markers;
}

// Where control goes from a jump: its operand is an index in finished code, and a label in
// labelled code, whose marker is found in the listing.
std::optional<std::size_t> jump_destination(const LocatedCode& program, std::size_t at,
                                            const std::unordered_map<int, std::size_t>* markers) {
    const StackmachineInstruction& jump = program.code[at];
    if (jump.type != StackmachineInstruction::Jump && jump.type != StackmachineInstruction::Jumpleq)
        return std::nullopt;
    if (markers == nullptr)
        return jump.opt_data >= 0 ? std::optional<std::size_t>(jump.opt_data) : std::nullopt;
    const auto marker = markers->find(jump.opt_data);
    return marker == markers->end() ? std::nullopt : std::optional<std::size_t>(marker->second);
}

SourcePosition place_of(const LocatedCode& program, std::size_t i) {
    return i < program.positions.size() ? program.positions[i] : SourcePosition{};
}

std::string place_text(SourcePosition at) {
    return std::to_string(at.line) + ":" + std::to_string(at.column);
}

// One instruction a line with, in a comment after it, its index, the place of the construct
// it was made for and where a jump lands, in aligned columns; a reader of listings ignores the
// comments, so the listing still assembles into the same program. The widths are measured in
// a first pass and the lines written in a second, so no more than a line is held at once.
void write_annotated(std::ostream& out, const LocatedCode& program, bool labels) {
    const std::size_t count = program.code.size();
    std::size_t text_width = 0;
    std::size_t place_width = 0;
    for (std::size_t i = 0; i < count; ++i) {
        text_width = std::max(text_width, format_instruction(program.code[i]).size());
        place_width = std::max(place_width, place_text(place_of(program, i)).size());
    }
    const std::size_t index_width = count == 0 ? 0 : std::to_string(count - 1).size();
    std::unordered_map<int, std::size_t> markers;
    if (labels)
        markers = label_markers(program);
    std::string line;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string text = format_instruction(program.code[i]);
        const std::string index = std::to_string(i);
        const std::string place = place_text(place_of(program, i));
        line.assign(text);
        line.append(text_width - text.size(), ' ');
        line += "  # ";
        line.append(index_width - index.size(), ' ');
        line += index;
        line += "  ";
        line += place;
        line.append(place_width - place.size(), ' ');
        if (const std::optional<std::size_t> to =
                jump_destination(program, i, labels ? &markers : nullptr)) {
            line += "  -> " + std::to_string(*to);
            if (*to >= count)
                line += " (end)";
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        line += '\n';
        out << line;
    }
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
    run->callback([&action, options] {
        action = [options](Console& console) {
            const EachLine lines(console.out, options->each_line);
            return run_command(console, options->file, options->run, options->engine);
        };
    });

    CLI::App* tokens = app.add_subcommand("tokens", "List the tokens of a program");
    add_format_option(*tokens, options->format, "the tokens");
    add_program_operand(*tokens, options->file);
    tokens->callback([&action, options] {
        action = [options](Console& console) {
            return tokens_command(console, options->file, options->format);
        };
    });

    CLI::App* ast = app.add_subcommand("ast", "Show the syntax tree of a program");
    add_format_option(*ast, options->format, "the tree");
    add_program_operand(*ast, options->file);
    ast->callback([&action, options] {
        action = [options](Console& console) {
            return ast_command(console, options->file, options->format);
        };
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
    bytecode->callback([&action, options] {
        action = [options](Console& console) {
            return bytecode_command(console, options->file, options->labels, options->bare,
                                    options->format);
        };
    });
}

}  // namespace vmlab::cli
