#include "vm/jit/jit_compiler.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

#include "vm/stackmachine/stackmachine.h"

namespace vmlab {

namespace {

using I = StackmachineInstruction;
using Program = std::vector<StackmachineInstruction>;
using Label = JitEmitter::Label;

constexpr std::int64_t unreached = -1;

bool in_memory(std::int64_t address) {
    return address >= 0 && address < stackmachine::memory_size;
}

// What an instruction needs and leaves, at a known depth.
struct Flow {
    bool faults = false;        // stack underflow: the run ends here
    bool falls_through = true;  // continues at the next index
    bool jumps = false;         // (also) continues at opt_data
    std::int64_t depth = 0;     // the depth on both ways on
};

Flow flow_of(const StackmachineInstruction& instruction, std::int64_t depth) {
    Flow flow;
    flow.depth = depth;
    const auto needs = [&](std::int64_t values, std::int64_t change) {
        if (depth < values) {
            flow.faults = true;
            flow.falls_through = false;
            return;
        }
        flow.depth = depth + change;
    };
    switch (instruction.type) {
        case I::Copy: flow.depth = depth >= 1 ? depth + 1 : depth; break;
        case I::Over: flow.depth = depth >= 2 ? depth + 1 : depth; break;
        case I::Push: flow.depth = depth + 1; break;
        case I::Drop:
        case I::PrintInt: needs(1, -1); break;
        case I::Add:
        case I::Sub: needs(2, -1); break;
        case I::Load: needs(1, 0); break;
        case I::Store: needs(2, -2); break;
        case I::Jump:
            flow.falls_through = false;
            flow.jumps = true;
            break;
        case I::Jumpleq:
            needs(1, -1);
            flow.jumps = !flow.faults;
            break;
        case I::Halt: flow.falls_through = false; break;
        default: break;  // Swap, JumpTarget and values outside the enumeration keep the depth
    }
    return flow;
}

class Translator {
public:
    Translator(const Program& program, JitEmitter& emitter)
        : program_(program),
          size_(static_cast<std::int64_t>(program.size())),
          emitter_(emitter),
          depth_(program.size(), unreached),
          live_(program.size(), false),
          target_(program.size(), false),
          folded_(program.size(), false),
          fused_(program.size(), false) {}

    std::optional<JitProgram> translate(int entry, std::size_t entry_depth) {
        if (!follow_paths(entry, static_cast<std::int64_t>(entry_depth)))
            return std::nullopt;
        mark_live(entry);
        mark_targets(entry);
        choose_folds();
        emitter_.begin(program_.size(), static_cast<int>(entry_depth), choose_cached_cells(),
                       static_cast<Label>(entry));
        for (std::int64_t index = 0; index < size_; ++index) {
            if (live_[index] && !fused_[index])
                emit(index);
        }
        JitProgram translated;
        translated.code = emitter_.finish();
        if (!translated.code)
            return std::nullopt;
        translated.stack_limit = static_cast<std::size_t>(stack_limit_);
        return translated;
    }

private:
    const Program& program_;
    const std::int64_t size_;
    JitEmitter& emitter_;
    std::vector<std::int64_t> depth_;
    std::vector<bool> live_;    // reached once branches go straight to their destinations
    std::vector<bool> target_;  // entered other than by falling through
    std::vector<bool> folded_;  // a push whose value the next instruction takes as an operand
    std::vector<bool> fused_;   // a jumpleq that the sub before it branches for
    std::int64_t stack_limit_ = 0;

    bool inside(std::int64_t index) const { return index >= 0 && index < size_; }
    const I& at(std::int64_t index) const { return program_[static_cast<std::size_t>(index)]; }
    int depth(std::int64_t index) const { return static_cast<int>(depth_[index]); }

    // Records the depth of every reachable instruction; false when one has two depths or the
    // stack grows past the limit.
    bool follow_paths(std::int64_t entry, std::int64_t entry_depth) {
        std::vector<std::int64_t> work{entry};
        depth_[entry] = entry_depth;
        stack_limit_ = entry_depth;
        const auto reach = [&](std::int64_t index, std::int64_t depth) {
            if (!inside(index))
                return true;
            if (depth_[index] == unreached) {
                depth_[index] = depth;
                work.push_back(index);
                return true;
            }
            return depth_[index] == depth;
        };
        while (!work.empty()) {
            const std::int64_t index = work.back();
            work.pop_back();
            const Flow flow = flow_of(at(index), depth_[index]);
            if (flow.depth > static_cast<std::int64_t>(jit_depth_limit))
                return false;
            stack_limit_ = std::max(stack_limit_, flow.depth);
            if (flow.falls_through && !reach(index + 1, flow.depth))
                return false;
            if (flow.jumps && !reach(at(index).opt_data, flow.depth))
                return false;
        }
        return true;
    }

    // Where control really goes when it arrives at `index`: past jumps, and past the code
    // generator's truth values (push p, then a jumpleq that p decides, perhaps behind a jump).
    // Skipping them skips only pushes and pops of a known value, never a fault.
    std::int64_t destination(std::int64_t index) const {
        for (int step = 0; step < 8 && inside(index); ++step) {
            const I& instruction = at(index);
            if (instruction.type == I::Jump) {
                index = instruction.opt_data;
                continue;
            }
            if (instruction.type != I::Push || !inside(index + 1))
                break;
            const bool taken = instruction.opt_data <= 0;
            const I& next = at(index + 1);
            if (next.type == I::Jumpleq) {
                index = taken ? next.opt_data : index + 2;
            } else if (next.type == I::Jump && inside(next.opt_data) &&
                       at(next.opt_data).type == I::Jumpleq) {
                index = taken ? at(next.opt_data).opt_data : std::int64_t{next.opt_data} + 1;
            } else {
                break;
            }
        }
        return index;
    }

    // Only live code is laid out: the code generator's truth values that every branch passes
    // by would otherwise stand between a branch and the code its other way goes on to.
    void mark_live(std::int64_t entry) {
        std::vector<std::int64_t> work{entry};
        live_[entry] = true;
        const auto reach = [&](std::int64_t index) {
            if (inside(index) && !live_[index]) {
                live_[index] = true;
                work.push_back(index);
            }
        };
        while (!work.empty()) {
            const std::int64_t index = work.back();
            work.pop_back();
            const I& instruction = at(index);
            const Flow flow = flow_of(instruction, depth_[index]);
            if (flow.faults)
                continue;
            if (instruction.type == I::Jump) {
                reach(destination(instruction.opt_data));
            } else if (instruction.type == I::Jumpleq) {
                reach(destination(instruction.opt_data));
                reach(destination(index + 1));
            } else if (flow.falls_through) {
                reach(index + 1);
            }
        }
    }

    // The position whose code is laid out after that of `index`.
    std::int64_t next_laid_out(std::int64_t index) const {
        std::int64_t next = index + 1;
        while (next < size_ && (!live_[next] || fused_[next]))
            ++next;
        return next;
    }

    void mark_target(std::int64_t index) {
        if (inside(index))
            target_[index] = true;
    }

    void mark_targets(std::int64_t entry) {
        target_[entry] = true;
        for (std::int64_t index = 0; index < size_; ++index) {
            if (!live_[index])
                continue;
            const I& instruction = at(index);
            if (instruction.type == I::Jump) {
                mark_target(destination(instruction.opt_data));
            } else if (instruction.type == I::Jumpleq && depth_[index] >= 1) {
                mark_target(destination(instruction.opt_data));
                mark_target(destination(index + 1));
            }
        }
    }

    // The constant the instruction at `index` finds on top, folded from the push before it.
    bool takes_constant(std::int64_t index) const { return index > 0 && folded_[index - 1]; }
    int constant_for(std::int64_t index) const { return at(index - 1).opt_data; }

    void choose_folds() {
        for (std::int64_t index = 0; index + 1 < size_; ++index) {
            if (!live_[index] || target_[index + 1])
                continue;
            const I& instruction = at(index);
            const I& next = at(index + 1);
            const std::int64_t next_depth = depth_[index + 1];
            if (instruction.type == I::Push) {
                switch (next.type) {
                    case I::Add:
                    case I::Sub: folded_[index] = next_depth >= 2; break;
                    case I::Load: folded_[index] = in_memory(instruction.opt_data); break;
                    case I::Store:
                        folded_[index] = next_depth >= 2 && in_memory(instruction.opt_data);
                        break;
                    default: break;
                }
            }
            if (instruction.type == I::Sub && next.type == I::Jumpleq && depth_[index] >= 2)
                fused_[index + 1] = true;
        }
    }

    // Cells kept in registers: only where no load or store computes its address, the most
    // used constant addresses.
    std::vector<int> choose_cached_cells() const {
        std::map<int, int> uses;
        for (std::int64_t index = 0; index < size_; ++index) {
            const I& instruction = at(index);
            if (!live_[index] || (instruction.type != I::Load && instruction.type != I::Store))
                continue;
            const bool underflows = depth_[index] < (instruction.type == I::Load ? 1 : 2);
            if (underflows)
                continue;
            if (!takes_constant(index)) {
                if (known_bad_address(index))
                    continue;
                return {};
            }
            ++uses[constant_for(index)];
        }
        std::vector<std::pair<int, int>> ranked;  // (uses, address)
        for (const auto& [address, count] : uses)
            ranked.emplace_back(count, address);
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<int> cached;
        for (const auto& [count, address] : ranked) {
            if (cached.size() == emitter_.cached_cell_capacity())
                break;
            cached.push_back(address);
        }
        return cached;
    }

    // A load or store whose address is a pushed constant outside memory: it always faults.
    bool known_bad_address(std::int64_t index) const {
        return index > 0 && !target_[index] && at(index - 1).type == I::Push &&
               !in_memory(at(index - 1).opt_data);
    }

    Label label_for(std::int64_t index, int depth) {
        if (inside(index))
            return static_cast<Label>(index);
        return emitter_.exit_label({static_cast<int>(index), JitEnd::ran_out, depth});
    }

    Label taken_label(std::int64_t jumpleq, int after_depth) {
        return label_for(destination(at(jumpleq).opt_data), after_depth);
    }

    // After a branch: on to the instruction the not-taken way really reaches, unless the code
    // laid out next is that instruction.
    void fall_on(std::int64_t jumpleq, int after_depth, std::int64_t next) {
        const std::int64_t fall = destination(jumpleq + 1);
        if (fall != next || !inside(fall))
            emitter_.jump(label_for(fall, after_depth));
    }

    void exit(std::int64_t counter, JitEnd end, int depth) {
        emitter_.exit({static_cast<int>(counter), end, depth});
    }

    void emit(std::int64_t index) {
        if (target_[index])
            emitter_.bind(static_cast<Label>(index));
        const I& instruction = at(index);
        const int d = depth(index);
        const Flow flow = flow_of(instruction, d);
        if (flow.faults) {
            exit(index + 1, JitEnd::stack_fault, d);
            return;
        }
        switch (instruction.type) {
            case I::Copy:
                if (d >= 1)
                    emitter_.move(d, d - 1);
                break;
            case I::Over:
                if (d >= 2)
                    emitter_.move(d, d - 2);
                break;
            case I::Swap:
                if (d >= 2)
                    emitter_.swap(d - 1, d - 2);
                break;
            case I::Push:
                if (!folded_[index])
                    emitter_.set(d, instruction.opt_data);
                break;
            case I::Add:
                if (takes_constant(index))
                    emitter_.add_imm(d - 2, constant_for(index));
                else
                    emitter_.add(d - 2, d - 1);
                break;
            case I::Sub:
                if (index + 1 < size_ && fused_[index + 1]) {
                    const Label taken = taken_label(index + 1, d - 2);
                    if (takes_constant(index))
                        emitter_.branch_if_difference_imm_not_positive(d - 2, constant_for(index),
                                                                       taken);
                    else
                        emitter_.branch_if_difference_not_positive(d - 2, d - 1, taken);
                    fall_on(index + 1, d - 2, next_laid_out(index + 1));
                    return;
                }
                if (takes_constant(index))
                    emitter_.sub_imm(d - 2, constant_for(index));
                else
                    emitter_.sub(d - 2, d - 1);
                break;
            case I::Load:
                if (takes_constant(index)) {
                    emitter_.load_cell(d - 1, constant_for(index));
                } else if (known_bad_address(index)) {
                    exit(index + 1, JitEnd::memory_fault, d);
                    return;
                } else {
                    emitter_.load_computed(d - 1, emitter_.exit_label({static_cast<int>(index + 1),
                                                                       JitEnd::memory_fault, d}));
                }
                break;
            case I::Store:
                if (takes_constant(index)) {
                    emitter_.store_cell(constant_for(index), d - 2);
                } else if (known_bad_address(index)) {
                    exit(index + 1, JitEnd::memory_fault, d);
                    return;
                } else {
                    emitter_.store_computed(d - 1, d - 2,
                                            emitter_.exit_label({static_cast<int>(index + 1),
                                                                 JitEnd::memory_fault, d}));
                }
                break;
            case I::Jump: emitter_.jump(label_for(destination(instruction.opt_data), d)); return;
            case I::Jumpleq:
                emitter_.branch_if_not_positive(d - 1, taken_label(index, d - 1));
                fall_on(index, d - 1, next_laid_out(index));
                return;
            case I::Halt: exit(index + 1, JitEnd::halted, d); return;
            case I::PrintInt: emitter_.print(d - 1, d - 1); break;
            default: break;
        }
        if (index + 1 == size_)
            exit(size_, JitEnd::ran_out, static_cast<int>(flow.depth));
    }
};

}  // namespace

std::optional<JitProgram> translate_for_jit(const Program& program, int entry,
                                            std::size_t entry_depth, JitEmitter& emitter) {
    if (program.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2) ||
        entry < 0 || static_cast<std::size_t>(entry) >= program.size() ||
        entry_depth > jit_depth_limit)
        return std::nullopt;
    return Translator(program, emitter).translate(entry, entry_depth);
}

}  // namespace vmlab
