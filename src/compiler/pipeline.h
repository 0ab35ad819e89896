// The tool chain as one call: a source text in, every view of its compilation out.
//
// compile() runs the stages in order (tokenize, parse, the checks before code generation,
// code generation, jump resolution) and stops at the first error. Each view is filled up to
// the stage that failed: after a syntax error the tokens are there and the tree holds what was
// parsed, but there is no code. The command line, the server, the benchmarks and the fuzz
// targets all compile through here, so that each sees the same program the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/ast.h"
#include "compiler/checks.h"
#include "compiler/compiler.h"
#include "compiler/frontend.h"
#include "util/diagnostic.h"
#include "vm/stackmachine/stackmachine_instructionset.h"

namespace vmlab {

struct CompileOptions {
    // Largest bytecode accepted (at most max_bytecode_size); a larger program is an error
    // before any code is generated (Compilation::code_limit), placed at the statement whose
    // code passes the limit.
    std::uint64_t max_bytecode = default_max_bytecode;
    // Stop after the tree (for views that need no code, such as a tree listing).
    bool generate_code = true;
    // Stop after the tokens (a token listing); implies no code.
    bool build_tree = true;
    // The views a caller does not ask for are not kept (or, for the line table, not built):
    // the tokens as records (Compilation::tokens; the tokenizer's error is kept either way),
    // the labelled code (Compilation::labelled), and the positions of the code.
    bool keep_tokens = true;
    bool keep_labelled = true;
    bool line_table = true;
    // Whether to keep the tree (Compilation::tree). Without it, and without keep_tokens, the
    // program is compiled (or, without generate_code, checked) a statement at a time, in the
    // memory of its largest statement, to the same code, views and errors; the tree is then
    // null (dump_program and json::for_each_tree_node_of_text list it from the text).
    bool keep_tree = true;
    // Asked between the stages (and between statements when compiling one at a time): true
    // ends the compilation there with Compilation::stopped set, for a caller whose time is up
    // or who no longer wants the answer.
    std::function<bool()> stop;
};

// A declared variable and the memory cell the code generator gave it.
struct VariableCell {
    std::string name;
    int cell = 0;
    SourcePosition declared_at;  // its first `var`
};

// Code with, for each instruction, the source position of the construct it was generated for
// (the statement, expression or condition whose code it is): the line table.
struct LocatedCode {
    std::vector<StackmachineInstruction> code;
    std::vector<SourcePosition> positions;  // positions.size() == code.size(), or empty
                                            // when no line table was asked for
};

struct Compilation {
    TokenizeResult tokens;                // tokens with their positions (empty after an
                                          // illegal character)
    std::unique_ptr<SyntaxTree> tree;     // null when tokenizing failed, or when the tree was
                                          // not kept
    std::vector<Diagnostic> warnings;     // names used before or without a `var`, in order
    LocatedCode labelled;                 // code before jump resolution, with its markers
    LocatedCode bytecode;                 // the finished program, jumps resolved
    std::vector<VariableCell> variables;  // every declared name, in the order of its cell
    std::optional<Diagnostic> error;      // the first error; the stages after it are empty
    // The error is that the code would pass CompileOptions::max_bytecode: the text is sound,
    // and a command reports it as a limit the caller chose rather than as a fault of the text.
    bool code_limit = false;
    // CompileOptions::stop ended the compilation: the views are those of the stages done.
    bool stopped = false;

    bool ok() const { return !error.has_value(); }
};

Compilation compile(std::string_view source, const CompileOptions& options = {});

}  // namespace vmlab
