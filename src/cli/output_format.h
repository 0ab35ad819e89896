// --format=text|json: the views of the command line as lines to read or as the JSON of
// docs/json.md, for tools.
#pragma once

#include <CLI/CLI.hpp>

namespace vmlab::cli {

enum class OutputFormat { text, json };

void add_format_option(CLI::App& command, OutputFormat& format, const std::string& what);

}  // namespace vmlab::cli
