// Files built into the program: the playground's page and the example programs. The build
// generates their arrays from web/ and examples/, so that nothing is read from disk when they
// are served.
#pragma once

#include <cstddef>
#include <string_view>

namespace vmlab {

struct EmbeddedFile {
    std::string_view path;  // relative to its folder, '/'-separated
    std::string_view contents;
};

extern const EmbeddedFile web_files[];
extern const std::size_t web_files_count;
extern const EmbeddedFile example_files[];
extern const std::size_t example_files_count;

}  // namespace vmlab
