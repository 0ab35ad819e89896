// The columns form of a compilation's views is the records form said shorter: expanded as
// docs/json.md tells a reader to, it gives compilation_view's records again, for programs that
// compile and for those that do not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/pipeline.h"
#include "json/compact_views.h"
#include "json/views.h"

namespace vmlab {
namespace {

using Json = nlohmann::json;

// The kind column holds numbers that index the kinds table of names: with kinds ["A", "B"] and
// kind [1, 0], the first token is a "B" and the second an "A". The length of the kind column sets
// the number of tokens, so text, line and column must run parallel to it.
Json expand_tokens(const Json& columns) {
    Json tokens = Json::array();
    for (std::size_t i = 0; i < columns["kind"].size(); ++i) {
        tokens.push_back({{"kind", columns["kinds"][columns["kind"][i].get<std::size_t>()]},
                          {"text", columns["text"][i]},
                          {"line", columns["line"][i]},
                          {"column", columns["column"][i]}});
    }
    return tokens;
}

Json expand_tree(const Json& columns) {
    // A program that gives no tree has null here, not an empty list. Passing the null through lets
    // the caller compare it with the records' own null.
    if (columns.is_null())
        return nullptr;
    Json nodes = Json::array();
    for (std::size_t i = 0; i < columns["kind"].size(); ++i) {
        // Spans lie in one flat array, four numbers to a node in the order line, column, end line,
        // end column. Node 2 therefore reads entries 8 to 11.
        const Json& span = columns["span"];
        nodes.push_back({{"kind", columns["kinds"][columns["kind"][i].get<std::size_t>()]},
                         {"label", columns["label"][i]},
                         {"span",
                          {{"line", span[4 * i]},
                           {"column", span[4 * i + 1]},
                           {"end_line", span[4 * i + 2]},
                           {"end_column", span[4 * i + 3]}}},
                         {"parent", columns["parent"][i]},
                         {"children", Json::array()}});
    }
    // A node's children are the nodes naming it as their parent, in the list's order.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // A node with a null parent is a root and is nobody's child. This is a second pass because
        // it reaches parents by index, which needs the whole list in place: parents [null, 0, 0]
        // give node 0 the children [1, 2].
        if (!nodes[i]["parent"].is_null())
            nodes[nodes[i]["parent"].get<std::size_t>()]["children"].push_back(i);
    }
    return nodes;
}

// Rebuilds what the columns leave out: the index is the place in the column, and the text is the
// op's name with its operand. An op "push" with operand 7 reads "push 7"; a null operand leaves
// the bare name. It serves the labelled code and the bytecode alike.
Json expand_code(const Json& columns) {
    Json code = Json::array();
    for (std::size_t i = 0; i < columns["op"].size(); ++i) {
        const std::string op = columns["ops"][columns["op"][i].get<std::size_t>()];
        const Json& operand = columns["operand"][i];
        code.push_back({{"index", i},
                        {"op", op},
                        {"operand", operand},
                        {"text", operand.is_null() ? op : op + " " + operand.dump()},
                        {"line", columns["line"][i]},
                        {"column", columns["column"][i]}});
    }
    return code;
}

std::vector<std::string> programs() {
    std::vector<std::string> texts = {
        "",
        "var n n = 5 while < 0 n printint n n = - n 1",
        "var a a = 1 if and < a 2 not == a 3 printint (+ a (- 7 a)) x = 1",
        "var 5",          // a syntax error: tokens but no code
        "var a a = 1 $",  // an illegal character: no tree
        "printint + 1",   // an expression cut short
    };
    // The iterator gives the files in no fixed order, which does no harm: each text is checked
    // only against its own compilation, and a failure prints the text.
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(VMLAB_SOURCE_DIR) / "examples")) {
        if (entry.path().extension() != ".vml")
            continue;
        std::ifstream file(entry.path());
        std::ostringstream text;
        text << file.rdbuf();
        texts.push_back(text.str());
    }
    return texts;
}

// Both views are taken from one compilation, so a difference can only come from the encoding or
// from the expansion above.
TEST(CompilationColumns, ExpandToTheRecords) {
    for (const std::string& text : programs()) {
        const Compilation compilation = compile(text);
        const Json records = json::compilation_view(compilation);
        const Json columns = json::columns_compilation_view(compilation);
        EXPECT_EQ(columns["encoding"], "columns");
        // These four have the same shape in both forms and are compared as they stand, without
        // expansion.
        for (const char* same : {"ok", "error", "warnings", "variables"})
            EXPECT_EQ(columns[same], records[same]) << same << ": " << text;
        EXPECT_EQ(expand_tokens(columns["tokens"]), records["tokens"]) << text;
        EXPECT_EQ(expand_tree(columns["tree"]), records["tree"]) << text;
        EXPECT_EQ(expand_code(columns["labelled"]), records["labelled"]) << text;
        EXPECT_EQ(expand_code(columns["bytecode"]), records["bytecode"]) << text;
    }
}

TEST(CompilationColumns, OnlyTheChosenViewsAreSent) {
    const Compilation compilation = compile("var n n = 2 printint n");
    // The flags are set by position, and the checks below tie the second to the tree and the
    // fourth to the bytecode. Reordering the fields of ViewChoice would silently choose other
    // views here.
    json::ViewChoice choice{false, true, false, true, false};
    for (const Json& view : {json::columns_compilation_view(compilation, choice),
                             json::chosen_compilation_view(compilation, choice)}) {
        EXPECT_TRUE(view.contains("tree") && view.contains("bytecode")) << view;
        for (const char* left_out : {"tokens", "labelled", "variables"})
            EXPECT_FALSE(view.contains(left_out)) << left_out;
        // No flag chooses "ok"; it is expected in both forms whatever was left out.
        EXPECT_TRUE(view["ok"]);
    }
    // All of them, as records, is the whole view.
    EXPECT_EQ(json::chosen_compilation_view(compilation, {}), json::compilation_view(compilation));
}

}  // namespace
}  // namespace vmlab
