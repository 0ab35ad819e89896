/*
 * Compiles a source program and shows what the native tier makes of it, as IR and as listed
 * machine code. native_view starts from an answer whose views are null and fills in what each
 * stage yields, so an early return still has the same keys. The bytecode positions from the
 * compilation link both views back to the source.
 */
#include "json/native_view.h"

#include "compiler/pipeline.h"
#include "json/ir_view.h"
#include "json/views.h"
#include "vm/engines.h"
#include "vm/jit/ir/compile.h"

namespace vmlab::json {

nlohmann::json asm_view(const std::vector<session::DisassembledInstruction>& listing,
                        const std::vector<SourcePosition>& positions) {
    nlohmann::json list = nlohmann::json::array();
    for (const session::DisassembledInstruction& i : listing) {
        // An instruction that stands for no bytecode, with a negative index, or one past the
        // positions gets a null position.
        const bool placed = i.index >= 0 && static_cast<std::size_t>(i.index) < positions.size();
        list.push_back(
            {{"offset", i.offset},
             {"bytes", i.bytes},
             {"index", i.index},
             {"position", placed ? position_view(positions[static_cast<std::size_t>(i.index)])
                                 : nlohmann::json(nullptr)},
             {"instruction", i.mnemonic + (i.operands.empty() ? "" : " " + i.operands)}});
    }
    return list;
}

nlohmann::json native_view(std::string_view source, bool counted, CompileOptions options) {
    const bool native = engine_available(Engine::Jit);
    nlohmann::json view = {{"ok", true},         {"error", nullptr},   {"native", native},
                           {"counted", counted}, {"message", nullptr}, {"ir", nullptr},
                           {"code", nullptr}};
    // Without the native tier the page shows the words alone: the IR is its compiler's and
    // would be read as what runs.
    if (!native) {
        view["message"] = session::no_native_tier;
        return view;
    }
    // Only the bytecode, its positions and the error are used below, so the tokens and the tree
    // need not be kept.
    options.keep_tokens = false;
    options.keep_tree = false;
    const Compilation compiled = compile(source, options);
    // Tested before the error: a stopped compilation returns with "ok" still true and no message.
    if (compiled.stopped)
        return view;
    if (compiled.error) {
        view["ok"] = false;
        view["error"] = diagnostic_view(*compiled.error);
        return view;
    }
    const JitLimits limits{counted};
    const std::optional<IrFunction> function = build_ir(compiled.bytecode.code, 0, 0, limits, {});
    // A program the IR cannot be built for is still a valid one, so "ok" stays true and the
    // message gives the reason.
    if (!function) {
        view["message"] = session::native_declines;
        return view;
    }
    view["ir"] = ir_view(*function, compiled.bytecode.positions);
    session::NativeListing listing = session::native_listing(compiled.bytecode.code, limits, {});
    // The IR is in the answer by now, so a missing listing leaves just "code" null.
    if (!listing.missing.empty())
        view["message"] = listing.missing;
    else
        view["code"] = asm_view(listing.code, compiled.bytecode.positions);
    return view;
}

}  // namespace vmlab::json
