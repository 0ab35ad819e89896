// The IR as text, for `vmlab ir` and for messages: one block after another in code order, each
// value on a line with its bytecode index.
#pragma once

#include <ostream>
#include <string>

#include "vm/jit/ir/ir.h"

namespace vmlab {

void write_ir_text(std::ostream& out, const IrFunction& function);
std::string ir_text(const IrFunction& function);

// One value's operation as the text shows it ("add v3, v7").
std::string value_text(const IrFunction& function, IrValueId id);
std::string exit_text(const IrFunction& function, int exit);
std::string terminator_text(const IrFunction& function, const IrBlock& block);

}  // namespace vmlab
