// The native tier's views as JSON, for `vmlab asm --format=json`, `vmlab ir --format=json` and
// the playground's native pane: the machine code listed, each instruction with the bytecode
// index and source place it stands for, and both views of one program at once.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "compiler/pipeline.h"
#include "session/disassembly.h"
#include "util/diagnostic.h"

namespace vmlab::json {

// [{"offset", "bytes", "index", "position", "instruction"}, ...]
nlohmann::json asm_view(const std::vector<session::DisassembledInstruction>& listing,
                        const std::vector<SourcePosition>& positions);

// {"ok", "error", "native", "counted", "message", "ir", "code"}: the IR after the last pass and
// the machine code of `source`, compiled with `options` (their limit and stop); where either
// cannot be had, `message` says why in words. A compilation stopped gives neither view.
nlohmann::json native_view(std::string_view source, bool counted, CompileOptions options);

}  // namespace vmlab::json
