#include "compiler/pipeline.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/checks.h"
#include "compiler/emitter.h"
#include "compiler/hints.h"
#include "compiler/tree_walk.h"
#include "util/memory_advice.h"

namespace vmlab {

namespace {

using Code = std::vector<StackmachineInstruction>;

// A name of the program, as a message or the list of variables tells it: taken from the tree
// while its nodes are there.
struct NameAt {
    std::string name;
    SourcePosition at;
};

// Moves the names the code generator noted to `out`, as names.
void move_names(const SyntaxTree& tree, std::vector<const Variable*>& nodes,
                std::vector<NameAt>& out) {
    for (const Variable* node : nodes)
        out.push_back({std::string(node->label), tree.position_of(node)});
    nodes.clear();
}

// A use of a name before any `var` of it reads cell 0; the message tells a name that is never
// declared from one declared only later (it has a cell of its own once the code is made).
std::vector<Diagnostic> undeclared_warnings(const std::vector<NameAt>& uses,
                                            const VariableMap& cells) {
    std::vector<Diagnostic> warnings;
    if (uses.empty())
        return warnings;
    std::vector<std::string_view> names;  // the declared names
    for (const auto& [name, cell] : cells) {
        if (cell != 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());  // the first of equally near names wins
    for (const NameAt& use : uses) {
        const auto cell = cells.find(use.name);
        const bool later = cell != cells.end() && cell->second != 0;
        const std::string what =
            later ? "' is used before its declaration" : "' is used but never declared";
        Diagnostic warning{"'" + use.name + what, use.at};
        if (!later)
            add_declared_name_hint(warning, use.name, names, warning.position);
        warnings.push_back(std::move(warning));
    }
    return warnings;
}

Diagnostic too_large(const CompileOptions& options, const SyntaxTree& tree, NodeRef culprit) {
    return Diagnostic{"program too large: its bytecode would exceed " +
                          std::to_string(options.max_bytecode) + " instructions",
                      span_of(tree, culprit).begin};
}

// What the code generator gathers besides the code, and the views made of it at the end.
struct Gathered {
    VariableMap variables;
    JumpTargetGenerator targets;
    std::vector<const Variable*> declaration_nodes;
    std::vector<const Variable*> undeclared_nodes;
    std::vector<NameAt> declarations;
    std::vector<NameAt> undeclared;

    EmitTrace trace(const SyntaxTree& tree, LocatedCode& code, bool line_table) {
        return {&tree, line_table ? &code.positions : nullptr, &declaration_nodes,
                &undeclared_nodes};
    }
    // Called while the nodes the code was made from are still there.
    void take_names(const SyntaxTree& tree) {
        if (!declaration_nodes.empty())
            move_names(tree, declaration_nodes, declarations);
        if (!undeclared_nodes.empty())
            move_names(tree, undeclared_nodes, undeclared);
    }
};

// The parser's warning among the code generator's, in the order of their places.
void add_parse_warning(Compilation& result, const std::optional<Diagnostic>& warning) {
    if (!warning)
        return;
    const auto before = [](const SourcePosition& a, const SourcePosition& b) {
        return a.line < b.line || (a.line == b.line && a.column < b.column);
    };
    auto at = std::find_if(
        result.warnings.begin(), result.warnings.end(),
        [&](const Diagnostic& other) { return before(warning->position, other.position); });
    result.warnings.insert(at, *warning);
}

// Room for the code (and its line table) that grows no more, advised as filled densely.
void reserve_code(LocatedCode& code, std::uint64_t instructions, bool line_table) {
    code.code.reserve(instructions);
    expect_dense_use(code.code.data(), code.code.capacity() * sizeof(code.code[0]));
    if (line_table) {
        code.positions.reserve(instructions);
        expect_dense_use(code.positions.data(), code.positions.capacity() * sizeof(SourcePosition));
    }
}

// The labelled code, and the finished code made of it, with the views gathered on the way.
void finish(Compilation& result, Gathered& gathered, const CompileOptions& options) {
    result.warnings = undeclared_warnings(gathered.undeclared, gathered.variables);
    if (options.keep_labelled) {
        resolve_jumps_to(
            result.labelled.code, options.line_table ? &result.labelled.positions : nullptr,
            result.bytecode.code, options.line_table ? &result.bytecode.positions : nullptr);
    } else {
        result.bytecode = std::move(result.labelled);
        resolve_jumps(result.bytecode.code,
                      options.line_table ? &result.bytecode.positions : nullptr);
    }
    // The map started empty, so the cells were handed out 1, 2, ... in declaration order.
    result.variables.reserve(gathered.declarations.size());
    for (std::size_t i = 0; i < gathered.declarations.size(); ++i) {
        NameAt& declared = gathered.declarations[i];
        result.variables.push_back(
            {std::move(declared.name), static_cast<int>(i + 1), declared.at});
    }
}

bool stop_asked(const CompileOptions& options, Compilation& result) {
    if (options.stop && options.stop())
        result.stopped = true;
    return result.stopped;
}

// The whole tree first, then its size, then its code.
void compile_tree(std::string_view source, SourceTokens& tokens, const CompileOptions& options,
                  Compilation& result) {
    ParseResult parsed = parse_tokens(source, tokens);
    std::vector<SourceToken>().swap(tokens.tokens);  // the tree has what the code needs
    result.tree = std::move(parsed.tree);
    if (parsed.error) {
        result.error = parsed.error;
        return;
    }
    const std::optional<Diagnostic> dedent =
        parsed.warnings.empty() ? std::nullopt : std::optional(parsed.warnings.front());
    if (!options.generate_code || stop_asked(options, result)) {
        add_parse_warning(result, dedent);
        return;
    }
    // `==` compiles its operands twice, so the code can grow exponentially with the text: the
    // limit is checked on the tree, before any code exists, and blamed on the construct that
    // passes it.
    CodeSize size;
    if (std::optional<NodeRef> culprit =
            first_oversized(*result.tree->root, options.max_bytecode, &size)) {
        result.error = too_large(options, *result.tree, *culprit);
        result.code_limit = true;
        return;
    }
    if (stop_asked(options, result))
        return;
    // The code and its line table are allocated once, at the size counted on the tree.
    reserve_code(result.labelled, size.instructions + size.markers, options.line_table);
    Gathered gathered;
    emit_into(*result.tree->root, gathered.variables, gathered.targets, result.labelled.code,
              gathered.trace(*result.tree, result.labelled, options.line_table));
    gathered.take_names(*result.tree);
    if (stop_asked(options, result))
        return;
    finish(result, gathered, options);
    add_parse_warning(result, dedent);
}

// An `or` adds the most instructions of any construct but `==`, which compiles its operands
// twice; every construct has a token of its own.
constexpr std::uint64_t most_per_token = emitted::or_;
static_assert(most_per_token >= emitted::less_than && most_per_token >= emitted::and_ &&
              most_per_token >= emitted::not_ && most_per_token >= emitted::variable &&
              most_per_token >= emitted::assignment && most_per_token >= emitted::while_);

// Whether a statement's code surely fits under the limit after `before` instructions, as told
// from its tokens alone: without `==` it makes at most most_per_token instructions a token. A
// statement that fits so needs no count, and nothing in it can pass the limit.
bool surely_fits(const StatementParser& parser, std::uint64_t before, std::uint64_t limit) {
    return before + most_per_token * parser.token_count() <= limit && !parser.holds_equals();
}

// The tokenizer's error, when the text has one, as compile() reports it: with the tokens as
// records (none).
bool tokenizer_failed(std::string_view source, Compilation& result) {
    const SourceTokens tokens = tokenize_source(source);
    if (!tokens.error)
        return false;
    result = Compilation{};
    result.tokens = spell_out(source, tokens);
    result.error = tokens.error;
    return true;
}

// Each top-level statement parsed, measured and compiled before the next is parsed into the
// same nodes: the tree never exists whole, nor do the tokens, and what there is of them stays
// in the cache. The errors are those of compile_tree: an illegal character anywhere comes
// first, then a syntax error anywhere, then the size limit, so the statements after the one
// that passes the limit are still parsed.
void compile_by_statement(std::string_view source, const CompileOptions& options,
                          Compilation& result) {
    StatementParser parser(source, options.line_table);
    CodeMeter meter(options.max_bytecode);
    // The size is not known before the code is made: room for an instruction a byte of text
    // (most statements need fewer) is reserved, and only the pages that the code reaches are
    // taken.
    reserve_code(result.labelled, std::min<std::uint64_t>(source.size(), max_bytecode_size),
                 options.line_table);
    Gathered gathered;
    const EmitTrace trace = gathered.trace(parser.tree(), result.labelled, options.line_table);
    StatementEmitter emitter(gathered.variables, gathered.targets, result.labelled.code, trace);
    const std::uint64_t most = std::min(options.max_bytecode, max_bytecode_size);
    const Code& code = result.labelled.code;
    std::optional<Diagnostic> limit;
    while (const Statement* statement = parser.next()) {
        if (stop_asked(options, result))
            return;
        if (limit)
            continue;
        // Made so far, with the closing code of the bodies open (it is counted with the if or
        // while that opens each).
        const std::uint64_t instructions =
            code.size() - emitter.markers() + emitter.pending_instructions();
        if (!surely_fits(parser, instructions, most)) {
            if (std::optional<NodeRef> culprit = meter.culprit(*statement, instructions)) {
                limit = too_large(options, parser.tree(), *culprit);
                result.labelled = {};
                continue;
            }
        }
        emitter.emit(*statement, parser.opens_body());
        gathered.take_names(parser.tree());
    }
    if ((parser.error() || parser.met_illegal_character()) && tokenizer_failed(source, result))
        return;
    if (parser.error()) {
        result.error = parser.error();
        result.labelled = {};
        return;
    }
    if (limit) {
        result.error = std::move(limit);
        result.code_limit = true;
        return;
    }
    emitter.close_bodies();
    finish(result, gathered, options);
    add_parse_warning(result, parser.dedent());
}

// A parse that keeps nothing: only its error, found a statement at a time as compile_tree
// would find it.
void check_by_statement(std::string_view source, const CompileOptions& options,
                        Compilation& result) {
    StatementParser parser(source, false);
    while (parser.next() != nullptr) {
        if (stop_asked(options, result))
            return;
    }
    if ((parser.error() || parser.met_illegal_character()) && tokenizer_failed(source, result))
        return;
    result.error = parser.error();
    if (!result.error)
        add_parse_warning(result, parser.dedent());
}

// Whether a compilation can do without the tree and the tokens as a whole: it keeps neither,
// of a text that fits the compact form.
bool by_statement(std::string_view source, const CompileOptions& options) {
    return !options.keep_tree && !options.keep_tokens && options.build_tree &&
           source.size() <= max_source_size;
}

}  // namespace

Compilation compile(std::string_view source, const CompileOptions& options) {
    Compilation result;
    if (by_statement(source, options)) {
        if (options.generate_code)
            compile_by_statement(source, options, result);
        else
            check_by_statement(source, options, result);
        return result;
    }
    SourceTokens tokens = tokenize_source(source);
    if (options.keep_tokens || tokens.error)
        result.tokens = spell_out(source, tokens);
    if (tokens.error) {
        result.error = tokens.error;
        return result;
    }
    if (!options.build_tree || stop_asked(options, result))
        return result;
    compile_tree(source, tokens, options, result);
    return result;
}

}  // namespace vmlab
