// The manual page against the program: every subcommand that `vmlab --help` lists and every
// option that a `--help` lists has its entry in man/vmlab.1.in, and the page names no
// subcommand or option that the program does not have. A failure lists each difference, in
// the words of what to add or take out.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace vmlab {
namespace {

const std::string page_name = "man/vmlab.1.in";
const std::string top_level = "vmlab";  // the options before any subcommand

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// ---- What --help says ------------------------------------------------------------------------

// The lines of a --help section ("Options:", "Subcommands:") up to the blank line after it.
std::vector<std::string> help_section(const std::string& help, const std::string& title) {
    std::vector<std::string> section;
    bool inside = false;
    for (const std::string& line : lines_of(help)) {
        if (line == title) {
            inside = true;
        } else if (inside && line.empty()) {
            break;
        } else if (inside) {
            section.push_back(line);
        }
    }
    return section;
}

// "  -e,--execute PROGRAM   Take ..." names -e and --execute.
std::vector<std::string> help_options(const std::string& help) {
    std::vector<std::string> names;
    for (const std::string& line : help_section(help, "Options:")) {
        const std::vector<std::string> words = words_of(line);
        if (words.empty() || words[0][0] != '-')
            continue;  // a description carried on to a second line
        std::istringstream first(words[0]);
        for (std::string name; std::getline(first, name, ',');)
            names.push_back(name);
    }
    return names;
}

std::string help_of(const std::vector<std::string>& arguments) {
    const test_support::ProcessResult result = test_support::vmlab(arguments);
    EXPECT_EQ(result.status, 0) << arguments.front() << ": " << result.err;
    return result.out;
}

// ---- What the page says ----------------------------------------------------------------------

// A line of troff as text: no font changes, no macro, '\-' a hyphen, no quotes.
std::string plain(std::string line) {
    if (!line.empty() && line[0] == '.')
        line = line.substr(std::min(line.find(' '), line.size()));
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            if (line[i + 1] == '-') {
                text += '-';
                ++i;
            } else if (line[i + 1] == 'f' && i + 2 < line.size()) {
                i += 2;
            } else {
                ++i;
            }
        } else if (line[i] != '"') {
            text += line[i];
        }
    }
    return text;
}

// The entries of a section: for each ".TP", the line after it and the lines up to the next.
struct Entry {
    std::string tag;                // the line after .TP, as text
    std::vector<std::string> body;  // as text
};

std::vector<Entry> page_section(const std::vector<std::string>& page, const std::string& title) {
    std::vector<Entry> entries;
    bool inside = false;
    for (std::size_t i = 0; i < page.size(); ++i) {
        if (page[i].rfind(".SH", 0) == 0) {
            inside = plain(page[i]).find(title) != std::string::npos;
        } else if (inside && page[i] == ".TP" && i + 1 < page.size()) {
            entries.push_back({plain(page[++i]), {}});
        } else if (inside && !entries.empty()) {
            entries.back().body.push_back(plain(page[i]));
        }
    }
    return entries;
}

// "Taken by: run, sm and every subcommand." as the names it gives.
std::set<std::string> taken_by(const Entry& entry, const std::set<std::string>& every) {
    std::set<std::string> names;
    for (const std::string& line : entry.body) {
        if (line.rfind("Taken by:", 0) != 0)
            continue;
        std::string list = line.substr(9);
        for (char& c : list) {
            if (c == ',' || c == '.')
                c = ' ';
        }
        const std::vector<std::string> words = words_of(list);
        for (std::size_t k = 0; k < words.size(); ++k) {
            if (words[k] == "every" && k + 1 < words.size() && words[k + 1] == "subcommand") {
                names.insert(every.begin(), every.end());
                ++k;
            } else if (words[k] != "and") {
                names.insert(words[k]);
            }
        }
    }
    return names;
}

TEST(Manual, NamesEverySubcommandAndOptionThatTheHelpLists) {
    const std::vector<std::string> page =
        lines_of(test_support::read_file(std::string(VMLAB_SOURCE_DIR) + "/" + page_name));
    ASSERT_FALSE(page.empty()) << "cannot read " << page_name;

    // What the program has: subcommand -> its options, "vmlab" for the top level.
    const std::string top_help = help_of({"--help"});
    std::set<std::string> subcommands;
    for (const std::string& line : help_section(top_help, "Subcommands:")) {
        const std::vector<std::string> words = words_of(line);
        if (!words.empty() && line.rfind("  ", 0) == 0 && line[2] != ' ')
            subcommands.insert(words[0]);
    }
    ASSERT_FALSE(subcommands.empty()) << top_help;
    std::map<std::string, std::set<std::string>> options_of;  // option -> who takes it
    for (const std::string& name : help_options(top_help))
        options_of[name].insert(top_level);
    for (const std::string& command : subcommands) {
        for (const std::string& name : help_options(help_of({command, "--help"})))
            options_of[name].insert(command);
    }

    // What the page says.
    std::set<std::string> page_subcommands;
    for (const Entry& entry : page_section(page, "SUBCOMMANDS")) {
        const std::vector<std::string> words = words_of(entry.tag);
        if (!words.empty())
            page_subcommands.insert(words[0]);
    }
    std::map<std::string, std::set<std::string>> page_options;
    for (const Entry& entry : page_section(page, "OPTIONS")) {
        std::string tag = entry.tag;
        std::replace(tag.begin(), tag.end(), ',', ' ');
        const std::set<std::string> takers = taken_by(entry, subcommands);
        for (const std::string& word : words_of(tag)) {
            if (word.size() > 1 && word[0] == '-')
                page_options[word] = takers;
        }
    }

    std::vector<std::string> problems;
    for (const std::string& command : subcommands) {
        if (!page_subcommands.contains(command))
            problems.push_back("add an entry for the subcommand '" + command +
                               "' under SUBCOMMANDS (.TP, then .B " + command + ")");
    }
    for (const std::string& command : page_subcommands) {
        if (!subcommands.contains(command))
            problems.push_back("take out the subcommand '" + command +
                               "' from SUBCOMMANDS: 'vmlab --help' lists no such subcommand");
    }
    for (const auto& [option, takers] : options_of) {
        const auto found = page_options.find(option);
        for (const std::string& taker : takers) {
            if (found == page_options.end()) {
                problems.push_back("add an entry for the option '" + option + "' (of '" + taker +
                                   "') under OPTIONS, with a line \"Taken by: " + taker + ".\"");
            } else if (!found->second.contains(taker)) {
                problems.push_back("add '" + taker + "' to the \"Taken by:\" line of the option '" +
                                   option + "' under OPTIONS");
            }
        }
    }
    for (const auto& [option, takers] : page_options) {
        const auto real = options_of.find(option);
        for (const std::string& taker : takers) {
            if (real == options_of.end() || !real->second.contains(taker))
                problems.push_back("take '" + taker + "' out of the \"Taken by:\" line of '" +
                                   option + "': 'vmlab " + (taker == top_level ? "" : taker + " ") +
                                   "--help' lists no such option");
        }
        if (takers.empty())
            problems.push_back("the option '" + option + "' has no \"Taken by:\" line");
    }
    std::string report;
    for (const std::string& problem : problems)
        report += "\n  " + problem;
    EXPECT_TRUE(problems.empty()) << page_name << " differs from the program's --help:" << report;
}

}  // namespace
}  // namespace vmlab
