#include "vm/fast/fast_translator.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>

#include "vm/stackmachine/stack_flow.h"
#include "vm/stackmachine/stackmachine.h"

namespace vmlab {

namespace {

using I = StackmachineInstruction;
using Program = std::vector<StackmachineInstruction>;

// Deeper than this and the program is left to the reference machine rather than given a stack
// buffer of that size up front.
constexpr std::int64_t depth_limit = std::int64_t{1} << 26;

int wrap_negate(int value) {
    return static_cast<int>(0u - static_cast<unsigned>(value));
}

// Bytecode instructions an operation stands for: a branch's on each way (a `<` as a value:
// taken is false, on is true), any other operation's on both.
struct Steps {
    std::int64_t taken = 0;
    std::int64_t on = 0;
};

class Translator {
public:
    Translator(const Program& program, FastTranslation techniques, FastCounting counting,
               int memory_cells)
        : memory_cells_(memory_cells),
          program_(program),
          size_(static_cast<int>(program.size())),
          techniques_(techniques),
          counting_(counting),
          references_(program.size() + 1, 0),
          fast_index_(program.size() + 1, 0) {}

    std::optional<FastProgram> translate(int entry, std::size_t entry_depth) {
        if (!follow_paths(entry, static_cast<std::int64_t>(entry_depth)))
            return std::nullopt;
        // Past the limit, every instruction that goes deeper is a stop of its own, so nothing
        // is fused there (a rare program; the counted run keeps its exact end).
        stops_deep_ = result_.stack_limit > counting_.max_stack;
        count_references(entry);
        emit_all();
        resolve_targets();
        result_.entry = fast_index_[static_cast<std::size_t>(entry)];
        if (techniques_.branch_threading) {
            // A truth value pushed only to be tested is a jump (not where each push counts
            // against the stack limit).
            if (!stops_deep_)
                thread_truth_values();
            drop_unreached();
        }
        if (techniques_.superinstructions)
            fuse_tests();
        if (techniques_.branch_threading) {
            thread_branches();
            drop_unreached();
            skip_jumps();
        }
        if (counting_.counted)
            work_out_charges();
        return std::move(result_);
    }

private:
    // Only an address inside the machine's memory is folded into an operation; any other stays
    // a load or store that faults as the reference does.
    int memory_cells_;
    bool in_memory(int address) const { return address_in_memory(address, memory_cells_); }
    const Program& program_;
    const int size_;
    const FastTranslation techniques_;
    const FastCounting counting_;
    bool stops_deep_ = false;
    std::vector<std::int64_t> depth_;  // depth each instruction is reached with
    std::vector<int> references_;      // jumps (and the entry) that land on each index
    std::vector<int> fast_index_;      // operation each reachable index starts, and the end
    std::map<int, int> exits_;         // operation that leaves the program for each outside target
    std::vector<Steps> steps_;         // of each operation
    std::vector<int> origins_;         // bytecode index each operation starts at
    int origin_ = 0;                   // that of the operations being emitted
    FastProgram result_;

    bool inside(int index) const { return index >= 0 && index < size_; }
    const I& at(int index) const { return program_[static_cast<std::size_t>(index)]; }
    std::int64_t depth_at(int index) const { return depth_[static_cast<std::size_t>(index)]; }

    // ---- Depth analysis ----------------------------------------------------------------------

    // Only a program whose every instruction has one depth, within a buffer that can be had up
    // front, is translated.
    bool follow_paths(int entry, std::int64_t entry_depth) {
        stack_flow flow = follow_stack_depths(program_, entry, entry_depth, stack_rule::machine);
        if (!flow.one_depth_each || flow.deepest > depth_limit)
            return false;
        depth_ = std::move(flow.depths);
        result_.stack_limit = static_cast<std::size_t>(flow.deepest);
        return true;
    }

    void count_references(int entry) {
        ++references_[static_cast<std::size_t>(entry)];
        for (const I& instruction : program_) {
            if ((instruction.type == I::Jump || instruction.type == I::Jumpleq) &&
                inside(instruction.opt_data)) {
                ++references_[static_cast<std::size_t>(instruction.opt_data)];
            }
        }
    }

    // ---- Pattern tests -----------------------------------------------------------------------

    int references(int index) const { return references_[static_cast<std::size_t>(index)]; }

    // The indices after `first` up to `first + length` exist and no jump lands on them.
    bool unentered(int first, int length) const {
        if (first + length > size_)
            return false;
        for (int index = first + 1; index < first + length; ++index) {
            if (references(index) != 0)
                return false;
        }
        return true;
    }
    bool is(int index, I::Type type) const { return inside(index) && at(index).type == type; }
    bool is_push(int index, int value) const {
        return is(index, I::Push) && at(index).opt_data == value;
    }
    bool is_add_or_sub(int index) const { return is(index, I::Add) || is(index, I::Sub); }
    // `push a; load` with a valid address a: a variable's value.
    bool is_variable(int index) const {
        return is(index, I::Push) && in_memory(at(index).opt_data) && is(index + 1, I::Load);
    }
    // `push a; store` with a valid address a: an assignment.
    bool is_assignment(int index) const {
        return is(index, I::Push) && in_memory(at(index).opt_data) && is(index + 1, I::Store);
    }
    int operand(int index) const { return at(index).opt_data; }

    // The `<` sequence `sub; jumpleq F; push 1; jump E; F: push 0; E:` at `index`, where only
    // its own jumps land on F; with `branch`, followed by the `jumpleq` at E that only the
    // sequence's jump lands on.
    bool is_less(int index, bool branch) const {
        const int length = branch ? 6 : 5;
        if (!is(index, I::Sub) || index + length > size_)
            return false;
        const bool shape = is(index + 1, I::Jumpleq) && operand(index + 1) == index + 4 &&
                           is_push(index + 2, 1) && is(index + 3, I::Jump) &&
                           operand(index + 3) == index + 5 && is_push(index + 4, 0);
        if (!shape || !unentered(index, 4) || references(index + 4) != 1)
            return false;
        return !branch || (is(index + 5, I::Jumpleq) && references(index + 5) == 1);
    }

    // ---- Emission ----------------------------------------------------------------------------

    FastOp& emit(FastOp::Kind kind, int a = 0, int b = 0, int c = 0) {
        FastOp op;
        op.kind = kind;
        op.a = a;
        op.b = b;
        op.c = c;
        result_.code.push_back(op);
        steps_.emplace_back();
        origins_.push_back(origin_);
        return result_.code.back();
    }
    // A branch's target is a bytecode index until resolve_targets.
    void emit_branch(FastOp::Kind kind, int target, int a = 0, int b = 0) {
        emit(kind, a, b).target = target;
    }

    int emitted() const { return static_cast<int>(result_.code.size()); }

    // Under counting, the no-ops run since the last operation (`pending`, which emit nothing,
    // the first of them at `from`) count only on the way through them: before an operation
    // that jumps also land on, a jump that stands for them alone ends the way. The jump starts
    // where they do, so that a run stopped on entering it goes on from the first of them.
    void end_no_ops(int to, std::int64_t& pending, int from) {
        emit_branch(FastOp::Jump, to);
        steps_.back() = {pending, pending};
        origins_.back() = from;
        pending = 0;
    }
    void end_block_before(int index, std::int64_t& pending, int from) {
        if (counting_.counted && references(index) != 0 && pending != 0)
            end_no_ops(index, pending, from);
    }

    void emit_all() {
        const bool fuse = techniques_.superinstructions && !stops_deep_;
        std::int64_t pending = 0;  // no-ops run since the last operation, which emit nothing
        int pending_from = 0;      // the first of them
        int index = 0;
        while (index < size_) {
            if (depth_at(index) == unreached_depth) {
                fast_index_[static_cast<std::size_t>(index)] = emitted();
                ++index;
                continue;
            }
            origin_ = index;
            end_block_before(index, pending, pending_from);
            fast_index_[static_cast<std::size_t>(index)] = emitted();
            const int first = emitted();
            const int fused = fuse ? emit_fused(index) : 0;
            const int length = fused > 0 ? fused : emit_single(index);
            if (emitted() == first) {
                if (pending == 0)
                    pending_from = index;
                pending += length;
            } else {
                // The operation starts where the no-ops before it do.
                if (pending != 0)
                    origins_[static_cast<std::size_t>(first)] = pending_from;
                Steps& steps = steps_[static_cast<std::size_t>(first)];
                steps = steps_of(result_.code[static_cast<std::size_t>(first)].kind, length);
                steps.taken += pending;
                steps.on += pending;
                pending = 0;
            }
            if (stops_deep_ && goes_past_limit(index)) {
                origin_ = index + 1;
                emit(FastOp::StackStop, index + 1);
            }
            index += length;
        }
        origin_ = size_;
        if (pending != 0)
            end_no_ops(size_, pending, pending_from);
        fast_index_[static_cast<std::size_t>(size_)] = emitted();
        emit(FastOp::Exit, size_);
    }

    // The instruction at `index` leaves more values than the limit allows (it did not stop).
    bool goes_past_limit(int index) const {
        const stack_step step = step_at(at(index), depth_at(index), stack_rule::machine);
        return !step.stops && static_cast<std::uint64_t>(step.after) > counting_.max_stack;
    }

    // A `<` sequence takes its `push 1; jump` when true and its `push 0` when false, so its
    // operation stands for one instruction fewer when false (taken, for a branch). Every
    // other operation stands for all `length` instructions.
    static Steps steps_of(FastOp::Kind kind, int length) {
        switch (kind) {
            case FastOp::Less:
            case FastOp::BranchSS:
            case FastOp::BranchSC:
            case FastOp::BranchSV:
            case FastOp::BranchVC:
            case FastOp::BranchVV:
            case FastOp::BranchCV: return {length - 2, length - 1};
            default: return {length, length};
        }
    }

    // Emits the longest sequence that starts at `index`; returns its length, 0 when none fits.
    int emit_fused(int index) {
        if (int length = emit_assignment(index))
            return length;
        if (int length = emit_comparison(index))
            return length;
        return emit_operand(index);
    }

    // Whole assignments of a constant, a variable, or a variable plus or minus a constant or a
    // variable; they leave the stack as they find it.
    int emit_assignment(int i) {
        if (is(i, I::Push) && is_assignment(i + 1) && unentered(i, 3)) {
            emit(FastOp::SetVar, operand(i + 1), operand(i));
            return 3;
        }
        if (!is_variable(i))
            return 0;
        if (is_assignment(i + 2) && unentered(i, 4)) {
            emit(FastOp::SetVarAddConst, operand(i + 2), operand(i), 0);
            return 4;
        }
        if (is(i + 2, I::Push) && is_add_or_sub(i + 3) && is_assignment(i + 4) && unentered(i, 6)) {
            const int value = is(i + 3, I::Add) ? operand(i + 2) : wrap_negate(operand(i + 2));
            emit(FastOp::SetVarAddConst, operand(i + 4), operand(i), value);
            return 6;
        }
        if (is_variable(i + 2) && is_add_or_sub(i + 4) && is_assignment(i + 5) && unentered(i, 7)) {
            emit(is(i + 4, I::Add) ? FastOp::SetVarAdd : FastOp::SetVarSub, operand(i + 5),
                 operand(i), operand(i + 2));
            return 7;
        }
        return 0;
    }

    // The `<` sequence with the operands that precede it, as a branch or as a value.
    int emit_comparison(int i) {
        const std::int64_t depth = depth_at(i);
        if (is_variable(i)) {
            if (is_variable(i + 2) && unentered(i, 5) && is_less(i + 4, true)) {
                emit_branch(FastOp::BranchVV, operand(i + 9), operand(i), operand(i + 2));
                return 10;
            }
            if (is(i + 2, I::Push) && unentered(i, 4) && is_less(i + 3, true)) {
                emit_branch(FastOp::BranchVC, operand(i + 8), operand(i), operand(i + 2));
                return 9;
            }
            if (depth >= 1 && unentered(i, 3) && is_less(i + 2, true)) {
                emit_branch(FastOp::BranchSV, operand(i + 7), operand(i));
                return 8;
            }
        }
        if (is(i, I::Push) && is_variable(i + 1) && unentered(i, 4) && is_less(i + 3, true)) {
            emit_branch(FastOp::BranchCV, operand(i + 8), operand(i), operand(i + 1));
            return 9;
        }
        if (depth >= 1 && is(i, I::Push) && unentered(i, 2) && is_less(i + 1, true)) {
            emit_branch(FastOp::BranchSC, operand(i + 6), operand(i));
            return 7;
        }
        if (depth >= 2 && is_less(i, true)) {
            emit_branch(FastOp::BranchSS, operand(i + 5));
            return 6;
        }
        if (depth >= 2 && is_less(i, false)) {
            emit(FastOp::Less);
            // The sequence's own jump to its end is gone into the operation.
            --references_[static_cast<std::size_t>(i + 5)];
            return 5;
        }
        return 0;
    }

    // A variable or a constant and what consumes it.
    int emit_operand(int i) {
        const std::int64_t depth = depth_at(i);
        if (is_variable(i)) {
            if (depth >= 1 && is_add_or_sub(i + 2) && unentered(i, 3)) {
                emit(is(i + 2, I::Add) ? FastOp::AddVar : FastOp::SubVar, operand(i));
                return 3;
            }
            if (unentered(i, 2)) {
                emit(FastOp::LoadVar, operand(i));
                return 2;
            }
        }
        if (depth >= 1 && is_assignment(i) && unentered(i, 2)) {
            emit(FastOp::StoreVar, operand(i));
            return 2;
        }
        if (depth >= 1 && is(i, I::Push) && is_add_or_sub(i + 1) && unentered(i, 2)) {
            emit(FastOp::AddConst, is(i + 1, I::Add) ? operand(i) : wrap_negate(operand(i)));
            return 2;
        }
        return 0;
    }

    // One instruction at its known depth; no-ops emit nothing. Returns 1.
    int emit_single(int index) {
        const I& instruction = at(index);
        const std::int64_t depth = depth_at(index);
        const int after = index + 1;  // the counter once this instruction has run
        if (step_at(instruction, depth, stack_rule::machine).stops) {
            emit(FastOp::Fault, after, stackmachine::STACK_POP_FROM_EMPTY);
            return 1;
        }
        switch (instruction.type) {
            case I::Copy:
                if (depth >= 1)
                    emit(FastOp::Copy);
                break;
            case I::Over:
                if (depth >= 2)
                    emit(FastOp::Over);
                break;
            case I::Swap:
                if (depth >= 2)
                    emit(FastOp::Swap);
                break;
            case I::Push: emit(FastOp::Push, instruction.opt_data); break;
            case I::Drop: emit(FastOp::Drop); break;
            case I::Add: emit(FastOp::Add); break;
            case I::Sub: emit(FastOp::Sub); break;
            case I::Load: emit(FastOp::Load, after); break;
            case I::Store: emit(FastOp::Store, after); break;
            case I::Jump: emit_branch(FastOp::Jump, instruction.opt_data); break;
            case I::Jumpleq: emit_branch(FastOp::Jumpleq, instruction.opt_data); break;
            case I::Halt: emit(FastOp::Halt, after); break;
            case I::PrintInt: emit(FastOp::PrintInt); break;
            default: break;  // JumpTarget and values outside the enumeration do nothing
        }
        return 1;
    }

    // ---- Targets -----------------------------------------------------------------------------

    // The same test turned round: taken where `kind` goes on, and on where it is taken.
    static std::optional<FastOp::Kind> turned_round(FastOp::Kind kind) {
        switch (kind) {
            case FastOp::Jumpleq: return FastOp::Jumpgt;
            case FastOp::BranchSS: return FastOp::BranchSSGt;
            case FastOp::BranchSC: return FastOp::BranchSCGt;
            case FastOp::BranchSV: return FastOp::BranchSVGt;
            case FastOp::BranchVC: return FastOp::BranchVCGt;
            case FastOp::BranchVV: return FastOp::BranchVVGt;
            case FastOp::BranchCV: return FastOp::BranchCVGt;
            case FastOp::Jumpgt: return FastOp::Jumpleq;
            case FastOp::BranchSSGt: return FastOp::BranchSS;
            case FastOp::BranchSCGt: return FastOp::BranchSC;
            case FastOp::BranchSVGt: return FastOp::BranchSV;
            case FastOp::BranchVCGt: return FastOp::BranchVC;
            case FastOp::BranchVVGt: return FastOp::BranchVV;
            case FastOp::BranchCVGt: return FastOp::BranchCV;
            default: return std::nullopt;
        }
    }
    static bool is_loop_test(FastOp::Kind kind) { return turned_round(kind).has_value(); }
    static bool is_branch(FastOp::Kind kind) { return kind == FastOp::Jump || is_loop_test(kind); }
    static bool ends_run(FastOp::Kind kind) {
        return kind == FastOp::Exit || kind == FastOp::Halt || kind == FastOp::Fault ||
               kind == FastOp::StackStop;
    }
    // Control runs from the operation into the one after it (a branch charges that itself).
    static bool falls_through(FastOp::Kind kind) { return !is_branch(kind) && !ends_run(kind); }

    // A target outside the program ends the run with the counter at the target, as the
    // reference machine's next test of the counter does.
    int operation_for(int target) {
        if (target >= 0 && target <= size_)
            return fast_index_[static_cast<std::size_t>(target)];
        auto found = exits_.find(target);
        if (found != exits_.end())
            return found->second;
        const int exit = static_cast<int>(result_.code.size());
        origin_ = target;
        emit(FastOp::Exit, target);
        exits_.emplace(target, exit);
        return exit;
    }

    void resolve_targets() {
        const std::size_t emitted = result_.code.size();
        for (std::size_t index = 0; index < emitted; ++index) {
            if (!is_branch(result_.code[index].kind))
                continue;
            const int target = operation_for(result_.code[index].target);
            result_.code[index].target = target;
        }
    }

    // Where each chain of jumps ends (the first operation that is not a jump) and the steps
    // of the jumps along it, worked out once for every jump, so that the whole is linear in
    // the code; a chain that runs into a cycle of jumps ends nowhere (in_cycle).
    static constexpr int not_known = -1;
    static constexpr int on_chain = -2;
    static constexpr int in_cycle = -3;
    struct ChainEnds {
        std::vector<int> end;
        std::vector<std::int64_t> steps;
    };
    ChainEnds follow_jump_chains() const {
        const auto& code = result_.code;
        ChainEnds chains{std::vector<int>(code.size(), not_known),
                         std::vector<std::int64_t>(code.size(), 0)};
        std::vector<int> chain;
        for (std::size_t first = 0; first < code.size(); ++first) {
            if (code[first].kind != FastOp::Jump || chains.end[first] != not_known)
                continue;
            chain.clear();
            int at = static_cast<int>(first);
            while (code[static_cast<std::size_t>(at)].kind == FastOp::Jump &&
                   chains.end[static_cast<std::size_t>(at)] == not_known) {
                chains.end[static_cast<std::size_t>(at)] = on_chain;
                chain.push_back(at);
                at = code[static_cast<std::size_t>(at)].target;
            }
            int end = at;
            std::int64_t steps = 0;
            if (code[static_cast<std::size_t>(at)].kind == FastOp::Jump) {
                end = chains.end[static_cast<std::size_t>(at)] == on_chain
                          ? in_cycle
                          : chains.end[static_cast<std::size_t>(at)];
                steps = chains.steps[static_cast<std::size_t>(at)];
            }
            for (auto jump = chain.rbegin(); jump != chain.rend(); ++jump) {
                steps += steps_[static_cast<std::size_t>(*jump)].taken;
                chains.end[static_cast<std::size_t>(*jump)] = end;
                chains.steps[static_cast<std::size_t>(*jump)] = steps;
            }
        }
        return chains;
    }

    // A jump to a jump goes straight to the end of the chain. A jump to a test whose taken
    // way is the operation after the jump (the jump back of a loop, whose test leaves the loop
    // to just past it) becomes the test turned round: into the loop again when the loop goes
    // on, else on past the jump. Any other test stays behind its jump, since a test goes on to
    // the operation after itself, which after a copy would be the wrong one. The jumps of a
    // cycle stay as they are. Only jumps change, so every chain's end is as it was found.
    void thread_branches() {
        auto& code = result_.code;
        const ChainEnds chains = follow_jump_chains();
        for (std::size_t index = 0; index < code.size(); ++index) {
            // A test that lands on a jump lands where the jump's chain ends.
            if (is_loop_test(code[index].kind)) {
                const auto landing = static_cast<std::size_t>(code[index].target);
                if (code[landing].kind == FastOp::Jump && chains.end[landing] != in_cycle) {
                    code[index].target = chains.end[landing];
                    steps_[index].taken += chains.steps[landing];
                }
                continue;
            }
            const int target = chains.end[index];
            if (code[index].kind != FastOp::Jump || target == in_cycle)
                continue;
            const std::int64_t jumps = chains.steps[index];
            const FastOp landing = code[static_cast<std::size_t>(target)];
            const Steps tested = steps_[static_cast<std::size_t>(target)];
            const std::optional<FastOp::Kind> inverse = turned_round(landing.kind);
            const int after_jump = static_cast<int>(index) + 1;
            FastOp& op = code[index];
            if (inverse && landing.target == after_jump) {
                op = landing;
                op.kind = *inverse;
                op.target = target + 1;
                steps_[index] = {jumps + tested.on, jumps + tested.taken};
            } else {
                op.target = target;
                steps_[index] = {jumps, jumps};
            }
        }
    }

    // ---- Conditions ----------------------------------------------------------------------------
    //
    // The code generator computes every condition as a truth value, 1 or 0, and tests it with
    // a `jumpleq` where an `and`, an `or`, a `not`, an `if` or a `while` needs it: a condition
    // of a few comparisons is mostly pushes of 0 and 1, jumps to the joins, and tests of the
    // constant just pushed. Each such push goes straight to where its test sends it; the
    // comparison whose 0/1 then only feeds a test becomes that test; and a test that jumps
    // over a jump becomes the test turned round.

    // How many branches land on each operation (and the entry).
    std::vector<int> entries() const {
        const auto& code = result_.code;
        std::vector<int> count(code.size() + 1, 0);
        ++count[static_cast<std::size_t>(result_.entry)];
        for (const FastOp& op : code) {
            if (is_branch(op.kind))
                ++count[static_cast<std::size_t>(op.target)];
        }
        return count;
    }

    // A push of a constant that control carries, through at most a few jumps, to a
    // `jumpleq`: a jump to where the test sends that constant. The jumps it passes still serve
    // whatever else reaches them.
    void thread_truth_values() {
        auto& code = result_.code;
        constexpr int most_hops = 8;  // keeps the pass linear whatever the jumps
        for (std::size_t index = 0; index < code.size(); ++index) {
            if (code[index].kind != FastOp::Push)
                continue;
            std::int64_t steps = steps_[index].taken;
            std::size_t at = index + 1;
            for (int hop = 0; hop < most_hops && code[at].kind == FastOp::Jump; ++hop) {
                steps += steps_[at].taken;
                at = static_cast<std::size_t>(code[at].target);
            }
            if (code[at].kind != FastOp::Jumpleq)
                continue;
            steps += steps_[at].taken;
            const int value = code[index].a;
            FastOp jump;
            jump.kind = FastOp::Jump;
            jump.target = value <= 0 ? code[at].target : static_cast<int>(at) + 1;
            code[index] = jump;
            steps_[index] = {steps, steps};
        }
    }

    // The code rebuilt from the operations `keep` appends one by one: moved[i] is where the
    // operation at i, or the first one kept after it, now stands, which is where every branch
    // to i goes.
    struct Rebuilt {
        std::vector<FastOp> code;
        std::vector<Steps> steps;
        std::vector<int> origins;
        std::vector<int> moved;
    };
    void append(Rebuilt& rebuilt, const FastOp& op, Steps steps, int origin) const {
        rebuilt.code.push_back(op);
        rebuilt.steps.push_back(steps);
        rebuilt.origins.push_back(origin);
    }
    void take(Rebuilt&& rebuilt) {
        for (FastOp& op : rebuilt.code) {
            if (is_branch(op.kind))
                op.target = rebuilt.moved[static_cast<std::size_t>(op.target)];
        }
        result_.entry = rebuilt.moved[static_cast<std::size_t>(result_.entry)];
        result_.code = std::move(rebuilt.code);
        steps_ = std::move(rebuilt.steps);
        origins_ = std::move(rebuilt.origins);
    }

    // Only what control can reach from the entry stays, and the operations that leave the
    // program (the code still ends in its exit).
    void drop_unreached() {
        const auto& code = result_.code;
        std::vector<bool> reached(code.size(), false);
        std::vector<std::size_t> work{static_cast<std::size_t>(result_.entry)};
        while (!work.empty()) {
            const std::size_t index = work.back();
            work.pop_back();
            if (index >= code.size() || reached[index])
                continue;
            reached[index] = true;
            const FastOp& op = code[index];
            if (is_branch(op.kind))
                work.push_back(static_cast<std::size_t>(op.target));
            if (op.kind != FastOp::Jump && !ends_run(op.kind))
                work.push_back(index + 1);
        }
        Rebuilt rebuilt;
        rebuilt.moved.resize(code.size());
        for (std::size_t index = 0; index < code.size(); ++index) {
            rebuilt.moved[index] = static_cast<int>(rebuilt.code.size());
            if (reached[index] || code[index].kind == FastOp::Exit)
                append(rebuilt, code[index], steps_[index], origins_[index]);
        }
        take(std::move(rebuilt));
    }

    // A comparison taken as a value, with the variables or constants it compares, and the
    // `jumpleq` that tests the value and nothing else reaches: one test. Returns the
    // operations it takes (0 when none), with the test in `fused`.
    int fuse_test_at(std::size_t index, const std::vector<int>& entered, FastOp& fused,
                     Steps& steps) const {
        const auto& code = result_.code;
        const auto kind_at = [&](std::size_t at) {
            return at < code.size() ? code[at].kind : FastOp::Exit;
        };
        // The operands before the comparison, as many as fit: two, one, none.
        for (std::size_t operands = 2;; --operands) {
            const std::size_t less = index + operands;
            bool fits = kind_at(less) == FastOp::Less && kind_at(less + 1) == FastOp::Jumpleq;
            for (std::size_t at = index + 1; fits && at <= less + 1; ++at)
                fits = entered[at] == 0;
            if (fits) {
                const FastOp::Kind first = code[index].kind;
                const FastOp::Kind second = kind_at(index + 1);
                fused = FastOp{};
                fused.target = code[less + 1].target;
                if (operands == 2 && first == FastOp::LoadVar && second == FastOp::LoadVar)
                    fused =
                        with_operands(fused, FastOp::BranchVV, code[index].a, code[index + 1].a);
                else if (operands == 2 && first == FastOp::LoadVar && second == FastOp::Push)
                    fused =
                        with_operands(fused, FastOp::BranchVC, code[index].a, code[index + 1].a);
                else if (operands == 2 && first == FastOp::Push && second == FastOp::LoadVar)
                    fused =
                        with_operands(fused, FastOp::BranchCV, code[index].a, code[index + 1].a);
                else if (operands == 1 && first == FastOp::LoadVar)
                    fused = with_operands(fused, FastOp::BranchSV, code[index].a, 0);
                else if (operands == 1 && first == FastOp::Push)
                    fused = with_operands(fused, FastOp::BranchSC, code[index].a, 0);
                else if (operands == 0)
                    fused = with_operands(fused, FastOp::BranchSS, 0, 0);
                else
                    fits = false;
            }
            if (fits) {
                steps = {0, 0};
                for (std::size_t at = index; at <= less + 1; ++at) {
                    steps.taken += steps_[at].taken;
                    steps.on += steps_[at].on;
                }
                return static_cast<int>(operands) + 2;
            }
            if (operands == 0)
                return 0;
        }
    }
    static FastOp with_operands(FastOp op, FastOp::Kind kind, int a, int b) {
        op.kind = kind;
        op.a = a;
        op.b = b;
        return op;
    }

    void fuse_tests() {
        const auto& code = result_.code;
        const std::vector<int> entered = entries();
        Rebuilt rebuilt;
        rebuilt.moved.resize(code.size());
        std::size_t index = 0;
        while (index < code.size()) {
            rebuilt.moved[index] = static_cast<int>(rebuilt.code.size());
            FastOp fused;
            Steps steps;
            const int length = fuse_test_at(index, entered, fused, steps);
            if (length == 0) {
                append(rebuilt, code[index], steps_[index], origins_[index]);
                ++index;
                continue;
            }
            append(rebuilt, fused, steps, origins_[index]);
            for (int part = 1; part < length; ++part)
                rebuilt.moved[index + static_cast<std::size_t>(part)] = rebuilt.moved[index];
            index += static_cast<std::size_t>(length);
        }
        take(std::move(rebuilt));
    }

    // A test that jumps over a jump is the test turned round with the jump's target; a jump
    // to the operation after it is nothing. Either only where nothing else lands on the jump.
    void skip_jumps() {
        const auto& code = result_.code;
        const std::vector<int> entered = entries();
        Rebuilt rebuilt;
        rebuilt.moved.resize(code.size());
        for (std::size_t index = 0; index < code.size(); ++index) {
            rebuilt.moved[index] = static_cast<int>(rebuilt.code.size());
            const FastOp& op = code[index];
            const bool alone = index + 1 < code.size() && code[index + 1].kind == FastOp::Jump &&
                               entered[index + 1] == 0;
            const auto inverse = turned_round(op.kind);
            if (inverse && alone && static_cast<std::size_t>(op.target) == index + 2) {
                FastOp turned = op;
                turned.kind = *inverse;
                turned.target = code[index + 1].target;
                const Steps jump = steps_[index + 1];
                append(rebuilt, turned, {steps_[index].on + jump.taken, steps_[index].taken},
                       origins_[index]);
                rebuilt.moved[index + 1] = rebuilt.moved[index];
                ++index;
                continue;
            }
            const bool to_next =
                op.kind == FastOp::Jump && static_cast<std::size_t>(op.target) == index + 1;
            const bool after_test = !rebuilt.code.empty() && is_loop_test(rebuilt.code.back().kind);
            const bool after_straight =
                !rebuilt.code.empty() && falls_through(rebuilt.code.back().kind);
            // The operation before takes over the jump's steps.
            if (to_next && entered[index] == 0 && (after_test || after_straight)) {
                Steps& before = rebuilt.steps.back();
                before.on += steps_[index].taken;
                if (!after_test)
                    before.taken += steps_[index].taken;
                continue;
            }
            append(rebuilt, op, steps_[index], origins_[index]);
        }
        take(std::move(rebuilt));
    }

    // ---- Charges of a counted run ------------------------------------------------------------
    //
    // A counted run looks at its budget only where a branch enters a checkpoint: the entry and
    // every operation a way goes back to (a loop's head), so that every loop passes one. From a
    // checkpoint control only goes forward to the next one, so the most steps it can take
    // there, `most`, is known: a way into a checkpoint stops the run there when fewer are left,
    // and nothing before the next one can meet the end of the budget.
    //
    // The budget is kept as the steps left less a potential of where control is, so that a way
    // takes from it only what its steps differ by from what the potentials say: control runs
    // on through straight code without a charge (the potential falls by each operation's
    // steps), each operation entered only by ways takes its potential from the first way that
    // enters it (which then takes nothing), and a checkpoint entered only by ways has its most
    // as its potential. A loop's way back then takes the steps of the whole pass, and the
    // operations whose ways take nothing run as in a run without a budget.
    void work_out_charges() {
        auto& code = result_.code;
        const std::size_t size = code.size();
        const auto has_way = [&](std::size_t index, int way) {
            return is_branch(code[index].kind) && (way == 1 || code[index].kind != FastOp::Jump);
        };
        const auto arrival = [&](std::size_t index, int way) {
            return way == 1 ? static_cast<std::size_t>(code[index].target) : index + 1;
        };
        const auto steps_of_way = [&](std::size_t index, int way) {
            return way == 1 ? steps_[index].taken : steps_[index].on;
        };
        const auto runs_on = [&](std::size_t index) {
            return index > 0 && falls_through(code[index - 1].kind);
        };
        std::vector<bool> checkpoint(size, false);
        checkpoint[static_cast<std::size_t>(result_.entry)] = true;
        for (std::size_t index = 0; index < size; ++index) {
            if (has_way(index, 1) && arrival(index, 1) <= index)
                checkpoint[arrival(index, 1)] = true;
        }
        std::vector<std::int64_t> most(size, 0);
        for (std::size_t index = size; index-- > 0;) {
            const Steps steps = steps_[index];
            if (is_branch(code[index].kind)) {
                for (int way = 0; way < 2; ++way) {
                    if (!has_way(index, way))
                        continue;
                    const std::size_t to = std::min(arrival(index, way), size - 1);
                    most[index] = std::max(
                        most[index], steps_of_way(index, way) + (checkpoint[to] ? 0 : most[to]));
                }
            } else if (ends_run(code[index].kind) || index + 1 == size) {
                most[index] = std::min(steps.taken, steps.on);
            } else {
                most[index] = std::max(steps.taken, steps.on) + most[index + 1];
            }
        }
        std::vector<std::int64_t> potential(size, 0);
        std::vector<bool> known(size, false);
        for (std::size_t index = 0; index < size; ++index) {
            if (runs_on(index)) {
                const Steps before = steps_[index - 1];
                potential[index] = potential[index - 1] - std::min(before.taken, before.on);
            } else if (!known[index]) {
                potential[index] = most[index];
            }
            known[index] = true;
            for (int way = 0; way < 2; ++way) {
                if (!has_way(index, way))
                    continue;
                const std::size_t to = std::min(arrival(index, way), size - 1);
                if (to > index && !known[to] && !checkpoint[to] && !runs_on(to)) {
                    potential[to] = potential[index] - steps_of_way(index, way);
                    known[to] = true;
                }
            }
        }
        result_.charges.resize(size);
        result_.most_need = 0;
        bool past_an_int = false;
        for (std::size_t index = 0; index < size; ++index) {
            FastCharge& charge = result_.charges[index];
            charge.origin = origins_[index];
            for (int way = 0; way < 2; ++way) {
                if (!has_way(index, way))
                    continue;
                const std::size_t to = std::min(arrival(index, way), size - 1);
                charge.take[way] = potential[to] - potential[index] + steps_of_way(index, way);
                charge.potential[way] = potential[to];
                if (checkpoint[to]) {
                    charge.need[way] = most[to];
                    result_.most_need = std::max(result_.most_need, most[to] - potential[to]);
                }
                // A charge past an int is taken from the table, never from the operation.
                if (std::abs(charge.take[way]) > std::numeric_limits<int>::max())
                    past_an_int = true;
                else
                    code[index].charge[way] = static_cast<int>(charge.take[way]);
            }
        }
        if (past_an_int)
            result_.most_need = std::numeric_limits<std::int64_t>::max();
        const auto entry = static_cast<std::size_t>(result_.entry);
        result_.entry_need = most[entry];
        result_.entry_take = potential[entry];
    }
};

}  // namespace

std::optional<FastProgram> translate_for_fast(const Program& program, int entry,
                                              std::size_t entry_depth, FastTranslation techniques,
                                              FastCounting counting, int memory_cells) {
    if (program.size() > max_fast_translation)
        return std::nullopt;
    return Translator(program, techniques, counting, memory_cells).translate(entry, entry_depth);
}

std::string fast_op_to_string(const FastOp& op) {
    const FastOpInfo& info = fast_ops[static_cast<std::size_t>(op.kind)];
    std::string text(info.name);
    for (char field : info.operands) {
        const int value = field == 'a'   ? op.a
                          : field == 'b' ? op.b
                          : field == 'c' ? op.c
                                         : op.target;
        text += ' ';
        text += std::to_string(value);
    }
    return text;
}

}  // namespace vmlab
