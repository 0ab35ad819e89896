// run, tokens, ast and bytecode: the subcommands that read a program of the language.
#include <memory>
#include <optional>
#include <unordered_set>

#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/each_line.h"
#include "cli/exit_status.h"
#include "cli/run_options.h"
#include "cli/run_stackmachine.h"
#include "compiler/compiler.h"
#include "compiler/frontend.h"
#include "listing/ast_dump.h"
#include "listing/stackmachine_listing.h"

namespace vmlab::cli {

namespace {

// A parsed program, or nothing after an error has been reported.
std::unique_ptr<SyntaxTree> parse_program(Console& console, const SourceFile& source) {
    ParseResult parsed = parse_source(source.text());
    if (parsed.error) {
        report_error(console.err, source, *parsed.error);
        return nullptr;
    }
    return std::move(parsed.tree);
}

// The names that some `var` declares, anywhere in the program.
void collect_declared(const StatementList& list, std::unordered_set<std::string>& names) {
    for (const Statement* statement : list.list) {
        switch (statement->type) {
            case Statement::Declaration: names.insert(statement->data.variable->label); break;
            case Statement::If: collect_declared(*statement->data.If.body, names); break;
            case Statement::While: collect_declared(*statement->data.While.body, names); break;
            case Statement::Assignment:
            case Statement::PrintInt: break;
        }
    }
}

// A use of a name before any `var` of it reads cell 0; the message tells a name that is never
// declared from one declared only later.
void warn_undeclared_uses(Console& console, const SourceFile& source, const SyntaxTree& tree) {
    const std::vector<const Variable*> uses = undeclared_uses(*tree.root);
    if (uses.empty())
        return;
    std::unordered_set<std::string> declared;
    collect_declared(*tree.root, declared);
    for (const Variable* use : uses) {
        const std::string what = declared.count(use->label) != 0
                                     ? "' is used before its declaration"
                                     : "' is used but never declared";
        report_warning(console.err, source, {"'" + use->label + what, tree.position_of(use)});
    }
}

// The checks between parsing and code generation: the size of the code (nested `==` doubles
// it) and the warnings for names that read cell 0.
bool check_before_emit(Console& console, const SourceFile& source, const SyntaxTree& tree) {
    if (bytecode_size(*tree.root) > max_bytecode_size) {
        report_error(console.err, source,
                     {"program too large: its bytecode would exceed " +
                          std::to_string(max_bytecode_size) + " instructions",
                      {1, 1}});
        return false;
    }
    warn_undeclared_uses(console, source, tree);
    return true;
}

std::optional<std::vector<StackmachineInstruction>> compile_program(Console& console,
                                                                    const SourceFile& source,
                                                                    bool resolve_jumps) {
    std::unique_ptr<SyntaxTree> tree = parse_program(console, source);
    if (!tree || !check_before_emit(console, source, *tree))
        return std::nullopt;
    if (resolve_jumps)
        return emit(tree->root);
    VariableMap variables;
    JumpTargetGenerator targets;
    return emit_statement_list(*tree->root, variables, targets);
}

int run_command(Console& console, const InputFile& file, const RunOptions& options, Engine engine) {
    ReadResult read = read_source(console, file);
    if (!read.source)
        return read_failure_status(read.failure);
    std::optional<SourceFile>& source = read.source;
    auto program = compile_program(console, *source, true);
    if (!program)
        return exit_rejected;
    return run_stackmachine(console, *source, std::move(*program), options, engine);
}

int tokens_command(Console& console, const InputFile& file) {
    ReadResult read = read_source(console, file);
    if (!read.source)
        return read_failure_status(read.failure);
    std::optional<SourceFile>& source = read.source;
    const TokenizeResult tokens = tokenize_checked(source->text());
    if (tokens.error) {
        report_error(console.err, *source, *tokens.error);
        return exit_rejected;
    }
    for (const Token& token : tokens.tokens) {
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
    std::unique_ptr<SyntaxTree> tree = parse_program(console, *source);
    if (!tree)
        return exit_rejected;
    console.out << dump_tree(*tree->root);
    return exit_success;
}

int bytecode_command(Console& console, const InputFile& file, bool labels) {
    ReadResult read = read_source(console, file);
    if (!read.source)
        return read_failure_status(read.failure);
    std::optional<SourceFile>& source = read.source;
    auto program = compile_program(console, *source, !labels);
    if (!program)
        return exit_rejected;
    for (const StackmachineInstruction& instruction : *program) {
        console.out << format_instruction(instruction) << '\n';
    }
    return exit_success;
}

struct LanguageOptions {
    InputFile file;
    RunOptions run;
    Engine engine = Engine::fast;
    bool labels = false;
    bool each_line = false;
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
    add_program_operand(*tokens, options->file);
    tokens->callback([&action, options] {
        action = [options](Console& console) { return tokens_command(console, options->file); };
    });

    CLI::App* ast = app.add_subcommand("ast", "Show the syntax tree of a program");
    add_program_operand(*ast, options->file);
    ast->callback([&action, options] {
        action = [options](Console& console) { return ast_command(console, options->file); };
    });

    CLI::App* bytecode =
        app.add_subcommand("bytecode", "Compile a program and list its stack-machine bytecode");
    bytecode->add_flag("--labels", options->labels,
                       "List the code before jump resolution, with its jumptarget markers");
    add_program_operand(*bytecode, options->file);
    bytecode->callback([&action, options] {
        action = [options](Console& console) {
            return bytecode_command(console, options->file, options->labels);
        };
    });
}

}  // namespace vmlab::cli
