// Jump resolution: labels to instruction indices, markers taken out.
#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "compiler/compiler.h"

namespace vmlab {

using Code = std::vector<StackmachineInstruction>;
using I = StackmachineInstruction;

Code calculate_jumps(Code bytecode) {
    resolve_jumps(bytecode, nullptr);
    return bytecode;
}

namespace {

// Label to the index it resolves to. The code generator draws labels from 0 up, so they index
// a vector; labels spread wider than the code (made by hand) go to a map.
class JumpMap {
public:
    explicit JumpMap(const Code& code) {
        int low = 0;
        int high = -1;
        std::size_t markers = 0;
        for (const I& instruction : code) {
            jumps_ += instruction.type == I::Jump || instruction.type == I::Jumpleq ? 1 : 0;
            if (instruction.type != I::JumpTarget)
                continue;
            low = markers == 0 ? instruction.opt_data : std::min(low, instruction.opt_data);
            high = markers == 0 ? instruction.opt_data : std::max(high, instruction.opt_data);
            ++markers;
        }
        const std::int64_t range = std::int64_t{high} - low + 1;
        dense_ = range <= 2 * static_cast<std::int64_t>(markers) + 64;
        low_ = low;
        markers_ = markers;
        if (dense_)
            indices_.assign(static_cast<std::size_t>(std::max<std::int64_t>(range, 0)), 0);
    }

    void set(int label, int index) {
        if (dense_)
            indices_[slot(label)] = index;
        else
            sparse_[label] = index;
    }

    // A label with no marker resolves to 0.
    int get(int label) const {
        if (!dense_) {
            auto found = sparse_.find(label);
            return found == sparse_.end() ? 0 : found->second;
        }
        const std::int64_t offset = std::int64_t{label} - low_;
        return offset < 0 || offset >= static_cast<std::int64_t>(indices_.size())
                   ? 0
                   : indices_[static_cast<std::size_t>(offset)];
    }

    // Whether the code has anything to resolve: straight-line code has neither.
    bool empty() const { return markers_ == 0 && jumps_ == 0; }

private:
    std::size_t slot(int label) const {
        return static_cast<std::size_t>(std::int64_t{label} - low_);
    }

    bool dense_ = true;
    int low_ = 0;
    std::size_t markers_ = 0;
    std::size_t jumps_ = 0;
    std::vector<int> indices_;
    std::unordered_map<int, int> sparse_;
};

}  // namespace

// The markers come out in the same pass that notes where each lands (the index its successor
// has once they are gone: the instructions kept before it), and the jumps are rewritten over
// what is left. `out` may be `code` itself (kept <= i throughout) or another vector, which then
// takes only what is kept.
void resolve_jumps_to(const Code& code, const std::vector<SourcePosition>* positions, Code& out,
                      std::vector<SourcePosition>* out_positions) {
    JumpMap jump_map(code);
    const bool in_place = &out == &code;
    if (jump_map.empty() && in_place) {  // straight-line code: nothing moves
        if (out_positions != nullptr && out_positions->size() > code.size())
            out_positions->resize(code.size());
        return;
    }
    if (!in_place) {
        std::size_t markers = 0;
        for (const I& instruction : code)
            markers += IsJumpTarget{}(instruction) ? 1 : 0;
        out.resize(code.size() - markers, I(I::Halt));
        if (out_positions != nullptr && positions != nullptr)
            out_positions->resize(std::min(positions->size(), out.size()));
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (IsJumpTarget{}(code[i])) {
            jump_map.set(code[i].opt_data, static_cast<int>(kept));
            continue;
        }
        out[kept] = code[i];
        if (positions != nullptr && out_positions != nullptr && i < positions->size() &&
            kept < out_positions->size())
            (*out_positions)[kept] = (*positions)[i];
        ++kept;
    }
    out.resize(kept, I(I::Halt));
    if (out_positions != nullptr && out_positions->size() > kept)
        out_positions->resize(kept);
    for (StackmachineInstruction& instruction : out) {
        if (instruction.type == I::Jump || instruction.type == I::Jumpleq)
            instruction.opt_data = jump_map.get(instruction.opt_data);
    }
}

void resolve_jumps(Code& code, std::vector<SourcePosition>* positions) {
    resolve_jumps_to(code, positions, code, positions);
}

}  // namespace vmlab
