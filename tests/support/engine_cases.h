// Cases that every engine of the stack machine runs against the reference. Hand-written listings at
// the edges of the bytecode, for the engines that must end every run as the reference does: faults
// where a fused sequence or compiled code would stand, jumps into sequences and outside the
// program, silent copy, over and swap, cached and aliased cells.
#pragma once

#include <ostream>
#include <vector>

#include "support/engine_comparison.h"

namespace vmlab {

struct ListingCase {
    const char* name;
    Bytecode program;
    friend void PrintTo(const ListingCase& c, std::ostream* out) { *out << c.name; }
};

std::vector<ListingCase> edge_listings();

// Programs of the language with the output they write, to be compiled and run on each engine:
// the shapes its translation fuses, and the arithmetic at the edges of the integers.
struct SourceCase {
    const char* name;
    const char* source;
    const char* output;
    friend void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }
};

std::vector<SourceCase> compiled_cases();

}  // namespace vmlab
