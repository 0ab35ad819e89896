// The documentation as a reader meets it: every example that shows a command and what it prints
// is run, at a terminal as the reader would type it, and must print exactly that; and the
// instruction tables of docs/machines.md must list what the machines' own tables hold.
//
// An example is a fenced block of kind `console`. A line "$ COMMAND" is a command; the lines
// after it that begin with "> " continue it (the input of a here-document, as a shell shows it);
// every other line up to the next command is what the terminal shows, standard output and
// standard error as they interleave there. Commands run with bash in a directory of their own
// per page, where `build/vmlab` is the vmlab under test and `examples/` the repository's; files
// a command writes stay there for the page's later commands.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/terminal.h"
#include "vm/bytesized-instructions/small-instructions-instructionset.h"
#include "vm/memorymachine/memorymachine.h"
#include "vm/registermachine/registermachine_instructionset.h"
#include "vm/stackmachine/stackmachine_instructionset.h"

namespace vmlab {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<fs::path> pages() {
    std::vector<fs::path> found = {fs::path(VMLAB_SOURCE_DIR) / "README.md"};
    for (const auto& entry : fs::directory_iterator(fs::path(VMLAB_SOURCE_DIR) / "docs")) {
        if (entry.path().extension() == ".md")
            found.push_back(entry.path());
    }
    return found;
}

struct Example {
    int line = 0;  // of the command, in its page
    std::string command;
    std::string expected;
};

struct Block {
    std::string kind;  // the fence's word: "console", "sh", ""
    int line = 0;
    std::vector<std::string> lines;
};

std::vector<Block> fenced_blocks(const std::vector<std::string>& lines) {
    std::vector<Block> blocks;
    Block* open = nullptr;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.starts_with("```")) {
            if (open != nullptr) {
                open = nullptr;
            } else {
                blocks.push_back({line.substr(3), static_cast<int>(i + 1), {}});
                open = &blocks.back();
            }
        } else if (open != nullptr) {
            open->lines.push_back(line);
        }
    }
    return blocks;
}

std::vector<Example> examples_of(const Block& block) {
    std::vector<Example> examples;
    for (std::size_t i = 0; i < block.lines.size(); ++i) {
        const std::string& line = block.lines[i];
        const bool continues = line.starts_with("> ") || line == ">";
        if (line.starts_with("$ ")) {
            examples.push_back({block.line + 1 + static_cast<int>(i), line.substr(2), {}});
        } else if (examples.empty()) {
            ADD_FAILURE() << "line " << block.line + 1 + i << ": output before any command";
        } else if (continues && examples.back().expected.empty()) {
            examples.back().command.append(1, '\n').append(line, line.size() > 1 ? 2 : 1);
        } else {
            examples.back().expected += line + "\n";
        }
    }
    return examples;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A directory for one page's commands, with build/vmlab and examples/ in it.
fs::path workspace_for(const fs::path& page) {
    const fs::path root = fs::temp_directory_path() /
                          ("vmlab-docs-" + std::to_string(::getpid()) + "-" + page.stem().string());
    fs::remove_all(root);
    fs::create_directories(root / "build");
    const std::vector<std::string> command = test_support::built_program_command({VMLAB_CLI_PATH});
    if (command.size() == 1) {
        fs::create_symlink(VMLAB_CLI_PATH, root / "build/vmlab");
    } else {
        // A cross build's vmlab runs under its emulator, which the shell would not know of.
        std::ofstream script(root / "build/vmlab");
        script << "#!/bin/sh\nexec";
        for (const std::string& word : command)
            script << ' ' << quoted(word);
        script << " \"$@\"\n";
        script.close();
        fs::permissions(root / "build/vmlab", fs::perms::owner_all, fs::perm_options::add);
    }
    fs::create_directory_symlink(fs::path(VMLAB_SOURCE_DIR) / "examples", root / "examples");
    return root;
}

std::string screen_of(const fs::path& directory, const std::string& command) {
    // Standard input is no terminal (a command meant to read one would wait for ever); the
    // CPU limit ends a command that runs away.
    const std::string script = "cd " + quoted(directory.string()) +
                               " && exec </dev/null && ulimit -t 20 && {\n" + command + "\n}";
    std::string screen =
        test_support::run_in_terminal({"/bin/bash", "-c", script}, {"NO_COLOR=1"}).screen;
    if (!screen.empty() && screen.back() != '\n')
        screen += '\n';  // the prompt would start on a new line
    return screen;
}

TEST(Documentation, EveryExampleShowsWhatTheCommandPrints) {
    if (!test_support::have_pseudo_terminal)
        GTEST_SKIP() << "the examples run in bash at a pseudo-terminal, which only POSIX has";
    int count = 0;
    for (const fs::path& page : pages()) {
        const fs::path directory = workspace_for(page);
        for (const Block& block : fenced_blocks(lines_of(read_file(page)))) {
            if (block.kind != "console")
                continue;
            for (const Example& example : examples_of(block)) {
                ++count;
                EXPECT_EQ(screen_of(directory, example.command), example.expected)
                    << page.filename().string() << ":" << example.line << ": $ " << example.command;
            }
        }
        fs::remove_all(directory);
    }
    EXPECT_GT(count, 20);
}

// A command shown with a prompt in any other block would go untested.
TEST(Documentation, EveryCommandWithAPromptIsInAnExample) {
    for (const fs::path& page : pages()) {
        for (const Block& block : fenced_blocks(lines_of(read_file(page)))) {
            if (block.kind == "console")
                continue;
            for (const std::string& line : block.lines)
                EXPECT_FALSE(line.starts_with("$ "))
                    << page.filename().string() << ":" << block.line << ": " << line;
        }
    }
}

// ---- The instruction tables ------------------------------------------------------------------

struct TableRow {
    std::string code;
    std::string mnemonic;
    int operands = 0;
    std::vector<std::string> rest;  // the cells after the instruction
};

std::vector<std::string> cells_of(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '|') {
            const auto first = cell.find_first_not_of(' ');
            const auto last = cell.find_last_not_of(' ');
            cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    return cells;
}

// The rows of the table after "<!-- instruction table: NAME -->": a code, then the instruction
// in backquotes, its mnemonic and one word per operand.
std::vector<TableRow> documented_table(const std::string& name) {
    const std::vector<std::string> lines =
        lines_of(read_file(fs::path(VMLAB_SOURCE_DIR) / "docs/machines.md"));
    std::vector<TableRow> rows;
    std::size_t i = 0;
    while (i < lines.size() && lines[i] != "<!-- instruction table: " + name + " -->")
        ++i;
    EXPECT_LT(i, lines.size()) << "no instruction table for " << name;
    for (i += 3; i < lines.size() && lines[i].starts_with("|"); ++i) {
        const std::vector<std::string> cells = cells_of(lines[i]);
        if (cells.size() < 2 || cells[1].size() < 2)
            continue;
        TableRow row;
        row.code = cells[0];
        std::istringstream words(cells[1].substr(1, cells[1].size() - 2));
        words >> row.mnemonic;
        for (std::string word; words >> word;)
            ++row.operands;
        row.rest.assign(cells.begin() + 2, cells.end());
        rows.push_back(row);
    }
    return rows;
}

TEST(Documentation, TheStackMachinesTableIsItsInstructionTable) {
    const std::vector<TableRow> rows = documented_table("stack machine");
    ASSERT_EQ(rows.size(), stackmachine_ops.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const StackmachineOpInfo& op = stackmachine_ops[i];
        const TableRow& row = rows[i];
        EXPECT_EQ(row.code, std::to_string(op.type));
        EXPECT_EQ(row.mnemonic, op.mnemonic);
        EXPECT_EQ(row.operands, op.operand == StackmachineOperand::None ? 0 : 1) << op.mnemonic;
        ASSERT_GE(row.rest.size(), 3u) << op.mnemonic;
        EXPECT_EQ(row.rest[0], std::to_string(op.pops)) << op.mnemonic;
        EXPECT_EQ(row.rest[1], std::to_string(op.pushes)) << op.mnemonic;
        EXPECT_EQ(row.rest[2], op.pops == 0                                      ? "—"
                               : op.when_short == StackmachineShortStack::Faults ? "faults"
                                                                                 : "does nothing")
            << op.mnemonic;
        EXPECT_EQ(row.rest.back(), op.does) << op.mnemonic;
    }
}

TEST(Documentation, EveryMachinesTableNamesItsOperations) {
    struct Expected {
        int code;
        std::string_view mnemonic;
        int operands;
        std::string_view does;  // the last column, which the playground shows too
    };
    const auto check = [](const std::string& name, const std::vector<Expected>& expected) {
        const std::vector<TableRow> rows = documented_table(name);
        ASSERT_EQ(rows.size(), expected.size()) << name;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].code, std::to_string(expected[i].code)) << name;
            EXPECT_EQ(rows[i].mnemonic, expected[i].mnemonic) << name;
            EXPECT_EQ(rows[i].operands, expected[i].operands) << name << " " << rows[i].mnemonic;
            ASSERT_FALSE(rows[i].rest.empty()) << name << " " << rows[i].mnemonic;
            EXPECT_EQ(rows[i].rest.back(), expected[i].does) << name << " " << rows[i].mnemonic;
        }
    };
    std::vector<Expected> registers;
    for (const registermachine_isa::op_info& op : registermachine_isa::ops)
        registers.push_back({op.operation, op.mnemonic,
                             (op.operand1 != registermachine_isa::operand_kind::None) +
                                 (op.operand2 != registermachine_isa::operand_kind::None),
                             op.does});
    check("register machine", registers);
    std::vector<Expected> bytes;
    for (const SiOpInfo& op : si_ops)
        bytes.push_back({op.operation, op.mnemonic, si_operand_count(op.operand), op.does});
    check("byte-sized machine", bytes);
    std::vector<Expected> memory;
    for (const MemorymachineOpInfo& op : memorymachine_ops)
        memory.push_back({op.code, op.mnemonic, op.cells - 1, op.does});
    check("memory machine", memory);
}

}  // namespace
}  // namespace vmlab
