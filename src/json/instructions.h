// The machines' instruction tables as JSON, for a page that explains each instruction where it
// is shown: the same rows the assemblers, the disassemblers and docs/machines.md read.
#pragma once

#include <nlohmann/json.hpp>

namespace vmlab::json {

using nlohmann::json;

// {"stack": [{"code", "mnemonic", "operands", "does", "takes", "leaves"}], "register": [...],
//  "inlined": [...], "bytesized": [...], "memory": [...]}, each in code order; "operands" is
// the number of operands written after the mnemonic, "takes" and "leaves" the stack
// machine's stack effect.
json instructions_view();

}  // namespace vmlab::json
