#pragma once

#include <string>

#include "support/engine_comparison.h"

namespace vmlab {

// The bytecode of a program of the language, which the test expects to compile.
Bytecode compile_source(const std::string& source);

}  // namespace vmlab
