// vmlab: the command line of the tool chain, on the process's own descriptors.
#include <ostream>

#include "cli/console.h"
#include "cli/file_output.h"

int main(int argc, char** argv) {
    vmlab::cli::keep_standard_descriptors_taken();
    // Standard output is buffered in large blocks; standard error writes each message whole,
    // as it comes, so that it keeps its place after what was flushed before it.
    vmlab::cli::FileOutput out_buffer(1, 1 << 16);
    vmlab::cli::FileOutput err_buffer(2, 0);
    std::ostream out(&out_buffer);
    std::ostream err(&err_buffer);
    vmlab::cli::Console console{out, err, std::nullopt};
    return vmlab::cli::run_command_line(argc, argv, console);
}
