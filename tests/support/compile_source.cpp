// Kept apart from the engine comparison, which the fuzz targets link without GoogleTest.
#include "support/compile_source.h"

#include <gtest/gtest.h>

#include "compiler/compiler.h"
#include "compiler/frontend.h"

namespace vmlab {

Bytecode compile_source(const std::string& source) {
    ParseResult parsed = parse_source(source);
    EXPECT_FALSE(parsed.error.has_value()) << source;
    return emit(parsed.tree->root);
}

}  // namespace vmlab
