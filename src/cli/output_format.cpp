/*
 * Registers --format on a command: CLI11 checks the word against text and json first, then the
 * callback stores the choice through the caller's reference, which must outlive parsing.
 */
#include "cli/output_format.h"

#include "cli/run_options.h"

namespace vmlab::cli {

void add_format_option(CLI::App& command, OutputFormat& format, const std::string& what) {
    command
        .add_option_function<std::string>(
            "--format",
            [&format](const std::string& name) {
                format = name == "json" ? OutputFormat::json : OutputFormat::text;
            },
            "Write " + what + " as text (default) or as JSON (json)")
        ->check(one_of({"text", "json"}))
        ->type_name("FORMAT");
}

}  // namespace vmlab::cli
