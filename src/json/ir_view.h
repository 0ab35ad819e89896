// The native tier's IR as JSON, for `vmlab ir --format=json` and the playground: the blocks in
// code order, each value with its text, its bytecode index and the source place it came from.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "util/diagnostic.h"
#include "vm/jit/ir/ir.h"

namespace vmlab::json {

nlohmann::json ir_view(const IrFunction& function, const std::vector<SourcePosition>& positions);

}  // namespace vmlab::json
