// The instruction tables of the machines as JSON, for the page to explain each instruction it
// lists: the same rows the assemblers, the disassemblers and the tracers read.
#pragma once

#include <nlohmann/json.hpp>

namespace vmlab::json {

// {"stack": [{"mnemonic", "operands", "summary"}, ...], "register": [...], "bytesized": [...],
//  "memory": [...]}; "operands" names what each operand is, in order ([] for none).
nlohmann::json instructions_view();

}  // namespace vmlab::json
