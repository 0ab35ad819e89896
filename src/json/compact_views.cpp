/*
 * Builds the JSON view of a compilation in two forms: arrays with one column per field, or the
 * full records of json/views.h. Both start from head_of and add just the parts that ViewChoice
 * asks for, under the same keys. The column builders get each record from the full form, take its
 * fields apart and append them in step, so the same index across columns means the same record.
 * Repeated names become numbers into a table that travels in the same object.
 */
#include "json/compact_views.h"

#include <map>
#include <string>
#include <utility>

#include "json/views.h"

namespace vmlab::json {

namespace {

// Names given once each, in the order they first appear, and referred to by number.
class NameTable {
public:
    std::size_t number_of(const std::string& name) {
        // names_.size() is read before the name is appended, so it is the index the name is about
        // to get. The names a, b, a give 0, 1, 0 and the table [a, b].
        const auto [found, added] = numbers_.try_emplace(name, names_.size());
        if (added)
            names_.push_back(name);
        return found->second;
    }
    // Moves the list out while numbers_ keeps its entries, so it belongs after the last number_of.
    json take() { return std::move(names_); }

private:
    std::map<std::string, std::size_t> numbers_;
    json names_ = json::array();
};

// The columns of a list of records, each record made by the full form's own function, so
// that the two forms cannot say different things.
json token_columns(const Compilation& compilation) {
    NameTable kinds;
    json kind = json::array();
    json text = json::array();
    json line = json::array();
    json column = json::array();
    for (std::size_t i = 0; i < compilation.tokens.tokens.size(); ++i) {
        // The record is a temporary of this pass, which is why its text can be moved out instead
        // of copied.
        json token = token_view(compilation.tokens, i);
        kind.push_back(kinds.number_of(token["kind"].get<std::string>()));
        text.push_back(std::move(token["text"]));
        line.push_back(token["line"]);
        column.push_back(token["column"]);
    }
    return {{"kinds", kinds.take()},
            {"kind", std::move(kind)},
            {"text", std::move(text)},
            {"line", std::move(line)},
            {"column", std::move(column)}};
}

json tree_columns(const Compilation& compilation) {
    // A compilation without a tree gives null rather than an object of empty columns, so a reader
    // can tell the two apart.
    if (!compilation.tree || compilation.tree->root == nullptr)
        return nullptr;
    NameTable kinds;
    json kind = json::array();
    json label = json::array();
    json parent = json::array();
    json span = json::array();
    for_each_tree_node(compilation, [&](json node) {
        kind.push_back(kinds.number_of(node["kind"].get<std::string>()));
        label.push_back(std::move(node["label"]));
        parent.push_back(node["parent"]);
        const json& at = node["span"];
        // The span column is flat, with four numbers to a node in this order: node i starts at 4 *
        // i, so node 2 has entries 8 to 11. Changing the order or number of fields changes that
        // layout for whoever reads it.
        for (const char* field : {"line", "column", "end_line", "end_column"})
            span.push_back(at[field]);
    });
    return {{"kinds", kinds.take()},
            {"kind", std::move(kind)},
            {"label", std::move(label)},
            {"parent", std::move(parent)},
            {"span", std::move(span)}};
}

// Serves both the labelled code and the bytecode. Each call has its own table of names, so an op
// number means something only beside the "ops" of the same object.
json code_columns(const std::vector<StackmachineInstruction>& code,
                  const std::vector<SourcePosition>& positions) {
    NameTable ops;
    json op = json::array();
    json operand = json::array();
    json line = json::array();
    json column = json::array();
    for (std::size_t i = 0; i < code.size(); ++i) {
        json entry = instruction_view(code, positions, i);
        op.push_back(ops.number_of(entry["op"].get<std::string>()));
        operand.push_back(entry["operand"]);
        line.push_back(entry["line"]);
        column.push_back(entry["column"]);
    }
    return {{"ops", ops.take()},
            {"op", std::move(op)},
            {"operand", std::move(operand)},
            {"line", std::move(line)},
            {"column", std::move(column)}};
}

json head_of(const Compilation& compilation) {
    json warnings = json::array();
    for (const Diagnostic& warning : compilation.warnings)
        warnings.push_back(diagnostic_view(warning));
    // "error" is present even on success, as null, so readers needn't test for the key.
    return {{"ok", compilation.ok()},
            {"error", compilation.error ? diagnostic_view(*compilation.error) : json(nullptr)},
            {"warnings", std::move(warnings)}};
}

}  // namespace

json columns_compilation_view(const Compilation& compilation, const ViewChoice& choice) {
    json view = head_of(compilation);
    // Set only in this form; its absence from chosen_compilation_view's result tells the two
    // apart.
    view["encoding"] = "columns";
    // A part that wasn't chosen has no key at all, unlike a chosen tree that doesn't exist, whose
    // key holds null.
    if (choice.tokens)
        view["tokens"] = token_columns(compilation);
    if (choice.tree)
        view["tree"] = tree_columns(compilation);
    if (choice.labelled)
        view["labelled"] = code_columns(compilation.labelled.code, compilation.labelled.positions);
    if (choice.bytecode)
        view["bytecode"] = code_columns(compilation.bytecode.code, compilation.bytecode.positions);
    // Variables have no column form; both views carry the same value here.
    if (choice.variables)
        view["variables"] = variables_view(compilation);
    return view;
}

// Differs from the column form only in the builders it calls and the missing "encoding" key. A
// part added to ViewChoice needs a branch in both functions.
json chosen_compilation_view(const Compilation& compilation, const ViewChoice& choice) {
    json view = head_of(compilation);
    if (choice.tokens)
        view["tokens"] = tokens_view(compilation);
    if (choice.tree)
        view["tree"] = tree_view(compilation);
    if (choice.labelled)
        view["labelled"] = labelled_view(compilation);
    if (choice.bytecode)
        view["bytecode"] = bytecode_view(compilation);
    if (choice.variables)
        view["variables"] = variables_view(compilation);
    return view;
}

}  // namespace vmlab::json
