// ir and asm: the views of the native tier's compiler, stage by stage.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/disassembly.h"
#include "cli/exit_status.h"
#include "cli/output_format.h"
#include "cli/run_options.h"
#include "cli/source.h"
#include "compiler/pipeline.h"
#include "json/ir_view.h"
#include "json/views.h"
#include "vm/engines.h"
#include "vm/jit/ir/compile.h"
#include "vm/jit/ir/ir_text.h"
#include "vm/jit/ir/passes/passes.h"

namespace vmlab::cli {

namespace {

// One object serves both ir and asm. The fields asm declares no option for (after, passes,
// max_stack) keep these defaults when asm runs.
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
    // The names are joined in the order of ir_passes(), with a comma before each but the first.
    std::string names;
    for (const IrPass& pass : ir_passes())
        names += (names.empty() ? "" : ", ") + std::string(pass.name);
    return names;
}

// Gives exit_success for a known name; otherwise it writes the error with the list of valid names
// and gives exit_usage, which callers return as it is.
int check_pass(Console& console, const std::string& name) {
    if (find_pass(name) != nullptr)
        return exit_success;
    console.err << "vmlab: error: no pass named '" << name << "' (the passes: " << known_passes()
                << ")\n";
    return exit_usage;
}

// The pass options of the command line, checked; the status of a wrong name otherwise.
int pass_options(Console& console, const NativeOptions& options, PassOptions& passes) {
    // The first unknown name stops the loop, which can leave `passes` partly filled; both callers
    // return on a failing status without using it. A name given twice goes through the same check
    // twice.
    for (const std::string& name : options.disabled) {
        if (const int status = check_pass(console, name); status != exit_success)
            return status;
        passes.disabled.insert(name);
    }
    // An empty name means that no stopping point was asked for, which is always so for asm.
    if (!options.after.empty()) {
        if (const int status = check_pass(console, options.after); status != exit_success)
            return status;
        passes.stop_after = options.after;
    }
    return exit_success;
}

int asm_command(Console& console, const NativeOptions& options) {
    PassOptions passes;
    // Pass names are checked before the file is read, and outside the #if, so a wrong name gives
    // the same error in a build without the native tier.
    if (const int status = pass_options(console, options, passes); status != exit_success)
        return status;
#if VMLAB_HAVE_JIT
    ReadResult read = read_source(console, options.file);
    if (!read.source)
        return read_failure_status(read.failure);
    // Only the bytecode and its positions are used below, so tokens and tree are not kept. The
    // code limit stays at its default, as neither command here declares --max-code.
    CompileOptions compile_options;
    compile_options.keep_tokens = false;
    compile_options.keep_tree = false;
    Compilation compiled = compile(read.source->text(), compile_options);
    if (compiled.error) {
        report_error(console.err, *read.source, *compiled.error);
        // A program stopped by the code limit gets a different status from one with an error in
        // its text.
        return compiled.code_limit ? exit_limit : exit_rejected;
    }
    // A null target leaves `program` empty, so the test below ends the command before
    // target->marks() is reached.
    const std::unique_ptr<Target> target = make_host_target();
    std::optional<JitProgram> program;
    if (target)
        program = compile_for_target(compiled.bytecode.code, 0, 0, *target,
                                     {options.counted, options.max_stack}, passes);
    if (!program) {
        console.err << "vmlab: error: " << read.source->name()
                    << ": the native tier declines this program (its stack depth is not fixed)\n";
        return exit_rejected;
    }
    // The listing is made from the code in place, by start and size, so `program` has to be alive
    // here.
    const auto listing =
        disassemble(program->code->start(), program->code->size(), target->marks());
    if (!listing) {
        console.err << "vmlab: error: this build has no disassembler (Capstone)\n";
        return exit_usage;
    }
    const auto& positions = compiled.bytecode.positions;
    // Turns a bytecode index into "line:column", for example "3:7", or "-" for an index outside
    // the table. The negative test comes before the cast to an unsigned type.
    const auto place = [&](int index) -> std::string {
        if (index < 0 || static_cast<std::size_t>(index) >= positions.size())
            return "-";
        const SourcePosition& p = positions[static_cast<std::size_t>(index)];
        return std::to_string(p.line) + ":" + std::to_string(p.column);
    };
    if (options.format == OutputFormat::json) {
        // The whole list is built before anything is written. An instruction whose index has no
        // position gets null there, while its index is still written as it is.
        nlohmann::json list = nlohmann::json::array();
        for (const DisassembledInstruction& i : *listing) {
            list.push_back(
                {{"offset", i.offset},
                 {"index", i.index},
                 {"position",
                  i.index >= 0 && static_cast<std::size_t>(i.index) < positions.size()
                      ? json::position_view(positions[static_cast<std::size_t>(i.index)])
                      : nlohmann::json(nullptr)},
                 {"instruction", i.mnemonic + (i.operands.empty() ? "" : " " + i.operands)}});
        }
        console.out << list.dump() << '\n';
        return exit_success;
    }
    // Starts at -2 so that a first instruction with index -1 counts as a change and gets its
    // "prologue" label.
    int last = -2;
    for (const DisassembledInstruction& i : *listing) {
        char offset[16];
        // At least six hex digits with leading zeros: offset 26 gives "00001a".
        std::snprintf(offset, sizeof offset, "%06zx", i.offset);
        console.out << offset << "  ";
        // The label is written only where the index changes, so a run of instructions from one
        // bytecode instruction shows it once.
        if (i.index != last) {
            const std::string where =
                i.index < 0 ? "prologue" : "@" + std::to_string(i.index) + " " + place(i.index);
            // Pads the label to 14 columns: "@5 3:7" has 6 characters and gets 8 spaces. A label
            // of 14 or more gets one space, so it never touches the mnemonic.
            console.out << where << std::string(where.size() < 14 ? 14 - where.size() : 1, ' ');
        } else {
            // The same 14 columns left blank, which keeps the mnemonics aligned under a labelled
            // line.
            console.out << std::string(14, ' ');
        }
        last = i.index;
        console.out << i.mnemonic << (i.operands.empty() ? "" : " " + i.operands) << '\n';
    }
    return exit_success;
#else
    console.err << "vmlab: error: this build has no native tier\n";
    return exit_usage;
#endif
}

int ir_command(Console& console, const NativeOptions& options) {
    // This comes before the pass names are checked and the file is read, so --passes works with no
    // program and ignores the other options.
    if (options.passes) {
        for (const IrPass& pass : ir_passes())
            console.out << pass.name << "  " << pass.does << '\n';
        return exit_success;
    }
    PassOptions passes;
    if (const int status = pass_options(console, options, passes); status != exit_success)
        return status;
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
    // Works from the bytecode with the same counted and max_stack settings that asm_command hands
    // to compile_for_target, and honours --after through `passes`. An empty result means the
    // program was declined.
    const std::optional<IrFunction> function =
        build_ir(compiled.bytecode.code, 0, 0, {options.counted, options.max_stack}, passes);
    if (!function) {
        console.err << "vmlab: error: " << read.source->name()
                    << ": the native tier declines this program (its stack depth is not fixed)\n";
        return exit_rejected;
    }
    // Only the JSON view is given the source positions; the text is written from the function
    // alone.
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
    // One value for each use, with all uses kept: "--disable-pass a --disable-pass b prog"
    // disables a and b and leaves prog as the file.
    ir->add_option("--disable-pass", options->disabled,
                   "Leave the pass named PASS out (repeatable)")
        ->type_name("PASS")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    ir->add_flag("--passes", options->passes,
                 "List the passes in order, each with what it does, and do nothing else");
    ir->add_flag("--counted", options->counted,
                 "Compile for a run under a step budget (--max-steps), which counts its steps");
    ir->add_option("--stack-limit", options->max_stack,
                   "Compile for a run that stops when the stack holds more than N values")
        ->type_name("N");
    add_format_option(*ir, options->format, "the IR");
    add_program_operand(*ir, options->file);
    // --passes reads no program: the operand's check, less that.
    ir->parse_complete_callback([options] {
        // Runs once parsing of ir is complete, so both ways of giving a program have been seen.
        // Setting this callback replaces one set earlier on the same command, so it has to follow
        // add_program_operand.
        const InputFile& file = options->file;
        // With --passes a missing program is accepted, and ir_command returns before it would read
        // one.
        if (file.path.empty() && !file.program && !options->passes)
            throw CLI::RequiredError("FILE (or -e PROGRAM)");
        // Giving both -e and FILE is refused even with --passes.
        if (!file.path.empty() && file.program)
            throw CLI::ValidationError("-e", "a program comes from -e or from FILE, not both");
    });
    when_chosen(*ir, action, options, [](Console& console, const NativeOptions& chosen) {
        return ir_command(console, chosen);
    });

    // Declares neither --after nor --stack-limit: machine code is listed after all the passes that
    // are not disabled, with max_stack at its largest value.
    CLI::App* code = app.add_subcommand(
        "asm",
        "Show the native tier's machine code of a program, disassembled, each instruction "
        "with the bytecode index and source place it came from");
    code->add_option("--disable-pass", options->disabled,
                     "Leave the pass named PASS out (repeatable)")
        ->type_name("PASS")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    code->add_flag("--counted", options->counted,
                   "Compile for a run under a step budget (--max-steps), which counts its steps");
    add_format_option(*code, options->format, "the listing");
    // asm always reads a program, so the operand's own check stands unchanged here.
    add_program_operand(*code, options->file);
    when_chosen(*code, action, options, [](Console& console, const NativeOptions& chosen) {
        return asm_command(console, chosen);
    });
}

}  // namespace vmlab::cli
