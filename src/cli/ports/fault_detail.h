// A fault in words, for the message that ends a run: what the instruction needed and what it
// found ("'add' at instruction 4 needs 2 values but the stack holds none"), or the address it
// used and the range of the memory. Each port computes it from its machine as the fault left it
// (a fault changes nothing, so the stack and the registers are what the instruction saw).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vmlab::cli {

std::string stack_shortage(std::string_view mnemonic, std::int64_t at, int needed,
                           std::size_t held);

// `access` is "reads" or "writes".
std::string address_outside(std::string_view mnemonic, std::int64_t at, std::string_view access,
                            std::int64_t address);

}  // namespace vmlab::cli
