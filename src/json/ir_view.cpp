/*
 * Writes a function's IR as JSON: a list of blocks, each with its values and its terminator as
 * text. ir_view chooses the block order and sends the bytecode index of each value and terminator
 * through place, which finds the source position for it.
 */
#include "json/ir_view.h"

#include "json/views.h"
#include "vm/jit/ir/ir_text.h"

namespace vmlab::json {

namespace {

// An index below 0 or past the last position gives null. The sign is tested first, as a negative
// int would become a huge std::size_t.
nlohmann::json place(int index, const std::vector<SourcePosition>& positions) {
    if (index < 0 || static_cast<std::size_t>(index) >= positions.size())
        return nullptr;
    return position_view(positions[static_cast<std::size_t>(index)]);
}

}  // namespace

nlohmann::json ir_view(const IrFunction& f, const std::vector<SourcePosition>& positions) {
    nlohmann::json blocks = nlohmann::json::array();
    // A function that has no layout is shown in reverse postorder instead.
    const std::vector<int> order = f.layout.empty() ? reverse_postorder(f) : f.layout;
    for (int block : order) {
        const IrBlock& b = f.blocks[static_cast<std::size_t>(block)];
        nlohmann::json values = nlohmann::json::array();
        const auto add = [&](IrValueId id) {
            const IrValue& v = f.at(id);
            // Constants get no entry, so the numbers listed may have gaps: if v3 is a constant, v4
            // can follow v2.
            if (v.op == IrOp::Const)
                return;
            values.push_back({{"value", "v" + std::to_string(id)},
                              {"operation", value_text(f, id)},
                              {"index", v.index},
                              {"position", place(v.index, positions)}});
        };
        for (IrValueId id : b.phis)
            add(id);
        for (IrValueId id : b.code)
            add(id);
        nlohmann::json preds = nlohmann::json::array();
        for (int pred : b.preds)
            preds.push_back("b" + std::to_string(pred));
        blocks.push_back({{"block", "b" + std::to_string(block)},
                          {"start", b.start},
                          {"steps", b.steps},
                          {"predecessors", preds},
                          {"values", values},
                          {"terminator", terminator_text(f, b)},
                          {"index", b.term.index},
                          {"position", place(b.term.index, positions)}});
    }
    return {{"counted", f.counted}, {"blocks", blocks}};
}

}  // namespace vmlab::json
