// Copy propagation: a phi whose arguments are all one value (or the phi itself, or constants of
// one value) is that value.
// Removing one may make another trivial, so the phis are looked at until none changes.
#include "vm/jit/ir/passes/passes.h"

namespace vmlab {

void propagate_copies(IrFunction& function) {
    std::vector<IrValueId> replacement(function.values.size(), no_value);
    const auto resolved = [&](IrValueId id) {
        while (id >= 0 && replacement[static_cast<std::size_t>(id)] != no_value)
            id = replacement[static_cast<std::size_t>(id)];
        return id;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (IrBlock& block : function.blocks) {
            for (IrValueId phi : block.phis) {
                if (replacement[static_cast<std::size_t>(phi)] != no_value)
                    continue;
                IrValueId same = no_value;
                bool trivial = true;
                for (IrValueId arg : function.at(phi).args) {
                    const IrValueId a = resolved(arg);
                    if (a == phi || a == same)
                        continue;
                    // Two constants of one value are one value, whichever push made them.
                    if (same != no_value && function.is_const(a) && function.is_const(same) &&
                        function.at(a).imm == function.at(same).imm)
                        continue;
                    if (same != no_value) {
                        trivial = false;
                        break;
                    }
                    same = a;
                }
                if (trivial && same != no_value) {
                    replacement[static_cast<std::size_t>(phi)] = same;
                    changed = true;
                }
            }
        }
    }
    replace_uses(function, replacement);
    for (IrBlock& block : function.blocks) {
        std::erase_if(block.phis, [&](IrValueId phi) {
            if (replacement[static_cast<std::size_t>(phi)] == no_value)
                return false;
            function.at(phi).op = IrOp::Removed;
            return true;
        });
    }
}

}  // namespace vmlab
