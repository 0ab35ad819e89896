// Seeded generators of programs for comparing the stack-machine engines: source texts that
// always terminate, and raw bytecode listings that may do anything (underflow, bad
// addresses, jumps anywhere, endless loops). Neither depends on the test framework, so the
// fuzz targets use them too.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vm/stackmachine/stackmachine_instructionset.h"

namespace vmlab {

// A program of the language that ends on every input: loops count a counter of their own down
// from a small bound (nested at most three deep), and no other statement assigns a counter.
// Its arithmetic reaches the wrapping range, and it reads an undeclared name now and then.
std::string generate_source(std::mt19937& random);

// A listing of at most about fifty instructions, mixing single instructions of every kind
// (and a value outside the enumeration) with the code generator's sequences, some of them
// entered by a jump from outside.
std::vector<StackmachineInstruction> generate_listing(std::mt19937& random);

}  // namespace vmlab
