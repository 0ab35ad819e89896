/*
 * Compiles one text along several routes and names the first point where they disagree, and makes
 * damaged texts to feed such a check. The routes are parse_source and four calls of compile, which
 * differ in whether they keep the tree and whether they make code. Diagnostics are turned into
 * strings before they are compared, so message, place and notes count together. The checks run
 * from errors to warnings to code, and the tree views come last because they need a text that
 * parsed.
 */
#include "support/front_end_paths.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <string_view>

#include "compiler/frontend.h"
#include "compiler/pipeline.h"
#include "json/views.h"
#include "listing/ast_dump.h"

namespace vmlab::test_support {

namespace {

std::string shown(const std::optional<Diagnostic>& diagnostic) {
    if (!diagnostic)
        return "(none)";
    std::string text = diagnostic->message + " @" + std::to_string(diagnostic->position.line) +
                       ":" + std::to_string(diagnostic->position.column);
    for (const DiagnosticNote& note : diagnostic->notes)
        text += " | " + note.message + " @" + std::to_string(note.position.line) + ":" +
                std::to_string(note.position.column);
    return text;
}

// One diagnostic a line in the order given, so two lists with the same entries in another order
// count as different.
std::string shown(const std::vector<Diagnostic>& diagnostics) {
    std::string text;
    for (const Diagnostic& diagnostic : diagnostics)
        text += shown(std::optional(diagnostic)) + "\n";
    return text;
}

// What the command line makes of a compilation: its exit status.
int status_of(const Compilation& compiled) {
    // code_limit matters only when there is an error: 0 without one, 4 for the size limit, 1 for
    // anything else.
    return !compiled.error ? 0 : compiled.code_limit ? 4 : 1;
}

std::string differ(const std::string& what, const std::string& a, const std::string& b) {
    return what + " differs:\n  " + a + "\n  " + b;
}

// Each node is dumped on its own line as it is visited, so the order of the nodes is compared
// along with their content.
std::string tree_json(const Compilation& compiled) {
    std::string text;
    json::for_each_tree_node(compiled, [&](const json::json& node) { text += node.dump() + "\n"; });
    return text;
}

std::string text_json(const std::string& source) {
    std::string text;
    json::for_each_tree_node_of_text(source,
                                     [&](const json::json& node) { text += node.dump() + "\n"; });
    return text;
}

}  // namespace

std::string compare_front_end_paths(const std::string& text, std::uint64_t max_code) {
    const ParseResult parsed = parse_source(text);

    CompileOptions options;
    options.max_bytecode = max_code;
    options.keep_tokens = false;
    const Compilation whole = compile(text, options);
    // Only keep_tree changes between the two calls, so any difference between whole and lean comes
    // from how the tree is handled.
    options.keep_tree = false;
    const Compilation lean = compile(text, options);
    // A fresh set of options without max_code: these two compiles make no code, so their errors
    // can be held directly against parse_source's.
    CompileOptions check;
    check.generate_code = false;
    check.keep_tokens = false;
    const Compilation tree_only = compile(text, check);
    check.keep_tree = false;
    const Compilation checked = compile(text, check);

    // Acceptance and the first error, by every path; the size limit only where code is made.
    if (shown(parsed.error) != shown(tree_only.error))
        return differ("parse_source against the tree view's error", shown(parsed.error),
                      shown(tree_only.error));
    if (shown(tree_only.error) != shown(checked.error))
        return differ("the check a statement at a time", shown(tree_only.error),
                      shown(checked.error));
    if (shown(whole.error) != shown(lean.error))
        return differ("the compile a statement at a time", shown(whole.error), shown(lean.error));
    // The strings above do not contain code_limit, so the same message with a different flag is
    // caught only here.
    if (status_of(whole) != status_of(lean))
        return differ("the exit status", std::to_string(status_of(whole)),
                      std::to_string(status_of(lean)));
    // A syntax error comes before the size: a text the parser rejects is rejected as such.
    if (parsed.error && shown(parsed.error) != shown(whole.error))
        return differ("the syntax error under the size limit", shown(parsed.error),
                      shown(whole.error));
    if (!parsed.error && whole.error && !whole.code_limit)
        return "a text that parses is refused for something other than its size: " +
               shown(whole.error);
    if (shown(whole.warnings) != shown(lean.warnings))
        return differ("the warnings", shown(whole.warnings), shown(lean.warnings));
    if (shown(tree_only.warnings) != shown(checked.warnings))
        return differ("the tree view's warnings", shown(tree_only.warnings),
                      shown(checked.warnings));
    if (whole.bytecode.code != lean.bytecode.code)
        return "the code differs";
    if (whole.bytecode.positions != lean.bytecode.positions)
        return "the line table differs";
    if (whole.labelled.code != lean.labelled.code)
        return "the labelled code differs";
    // Ends the comparison for a rejected text, before tree_only.tree is dereferenced below. The
    // parser and the tree view are already known to agree on the error.
    if (parsed.error)
        return {};

    // The views of a text that parses, from its tree and from its text.
    std::ostringstream from_text;
    dump_program(from_text, text);
    if (dump_tree(*tree_only.tree->root) != from_text.str())
        return differ("the tree listing", dump_tree(*tree_only.tree->root), from_text.str());
    const std::string nodes = tree_json(tree_only);
    if (nodes != text_json(text))
        return differ("the JSON list of nodes", nodes, text_json(text));
    return {};
}

// Makes six variants for each word and two for the whole text, so 3 words give 20 texts,
// duplicates included. The caller's generator advances with each call, so a later call with the
// same text can give other insertions.
std::vector<std::string> token_variants(const std::string& text, std::mt19937& random,
                                        std::size_t limit) {
    const SourceTokens tokens = tokenize_source(text);
    std::vector<std::string> words;
    // Words are cut out of the source by offset and length; whatever stood between them is
    // replaced by a single space in join.
    for (const SourceToken& token : tokens.tokens)
        words.emplace_back(text.substr(token.offset, token.length()));
    static constexpr std::array<std::string_view, 12> inserted = {
        "(", ")", "if", "while", "printint", "var", "=", "+", "==", "not", "x", "1"};
    const auto join = [](const std::vector<std::string>& parts) {
        std::string joined;
        for (const std::string& part : parts)
            joined += (joined.empty() ? "" : " ") + part;
        return joined;
    };
    std::vector<std::string> variants;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // changed is filled from words again before each edit, so every variant differs from the
        // original by one edit and the edits do not pile up.
        std::vector<std::string> changed = words;
        changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(i));
        variants.push_back(join(changed));
        changed = words;
        changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(i), words[i]);
        variants.push_back(join(changed));
        changed = words;
        changed[i] = "( " + words[i] + " )";
        variants.push_back(join(changed));
        changed = words;
        changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(i),
                       std::string(inserted[random() % inserted.size()]));
        variants.push_back(join(changed));
        // Keeps the words before i, so the first round yields an empty text.
        variants.push_back(join({words.begin(), words.begin() + static_cast<std::ptrdiff_t>(i)}));
        changed = words;
        // The opening parenthesis goes before word i and the closing one after the last: "a b c"
        // with i = 1 becomes "a ( b c )".
        changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(i), "(");
        changed.push_back(")");
        variants.push_back(join(changed));
    }
    variants.push_back(join(words) + " )");
    variants.push_back("( " + join(words) + " )");
    if (variants.size() > limit) {
        // Shuffled before cutting, as the list is ordered by token and a plain cut would keep only
        // changes near the start of the text. With 10 words and a limit of 50, 50 of the 62 are
        // kept. At or below the limit the order stays as built.
        std::shuffle(variants.begin(), variants.end(), random);
        variants.resize(limit);
    }
    return variants;
}

}  // namespace vmlab::test_support
