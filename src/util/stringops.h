// Splitting and trimming of byte strings, shared by the textual assemblers.
#pragma once

#include <string>
#include <vector>

namespace vmlab {

// Cuts string at every occurrence of sep. A separator at the start gives an empty first piece,
// two in a row an empty piece between them, one at the very end no piece after it; an empty
// text gives no piece. sep must not be empty. A separator of several characters is skipped
// whole: the next piece begins right after it.
std::vector<std::string> split(std::string string, std::string sep);

// Removes leading and trailing whitespace (space, \t, \n, \v, \f, \r). A string of whitespace
// only, the empty string included, comes back unchanged.
std::string trim(std::string string);

}  // namespace vmlab
