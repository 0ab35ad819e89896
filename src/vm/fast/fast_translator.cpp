#include "vm/fast/fast_translator.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>

#include "vm/stackmachine/code_shapes.h"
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

// The same test turned round: taken where `kind` goes on, and on where it is taken.
constexpr std::optional<FastOp::Kind> turned_round(FastOp::Kind kind) {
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
        case FastOp::BranchNeSS: return FastOp::BranchEqSS;
        case FastOp::BranchNeSV: return FastOp::BranchEqSV;
        case FastOp::BranchNeSC: return FastOp::BranchEqSC;
        case FastOp::BranchNeVV: return FastOp::BranchEqVV;
        case FastOp::BranchNeVC: return FastOp::BranchEqVC;
        case FastOp::BranchEqSS: return FastOp::BranchNeSS;
        case FastOp::BranchEqSV: return FastOp::BranchNeSV;
        case FastOp::BranchEqSC: return FastOp::BranchNeSC;
        case FastOp::BranchEqVV: return FastOp::BranchNeVV;
        case FastOp::BranchEqVC: return FastOp::BranchNeVC;
        default: return std::nullopt;
    }
}

constexpr auto loop_tests = [] {
    std::array<bool, fast_ops.size()> tests{};
    for (std::size_t kind = 0; kind < tests.size(); ++kind)
        tests[kind] = turned_round(static_cast<FastOp::Kind>(kind)).has_value();
    return tests;
}();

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
        if (techniques_.superinstructions && !stops_deep_)
            find_equalities();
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
        if (techniques_.superinstructions)
            fuse_pairs();
        if (counting_.counted)
            work_out_charges();
        return std::move(result_);
    }

private:
    // Only an address inside the machine's memory is folded into an operation; any other stays
    // a load or store that faults as the reference does.
    int memory_cells_;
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
    struct Rebuilt {
        std::vector<FastOp> code;
        std::vector<Steps> steps;
        std::vector<int> origins;
        std::vector<int> moved;
    };
    Rebuilt spare_;  // what the last pass replaced, for the next one to fill
    // The code generator's equalities that can run as one operation (code_shapes), by the
    // index of their first instruction and of their first comparison's sub.
    std::vector<code_shapes::Equality> equalities_;
    std::unordered_map<int, std::size_t> equality_at_start_;
    std::unordered_map<int, std::size_t> equality_at_sub_;
    int origin_ = 0;  // that of the operations being emitted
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

    // Under a budget only the equalities whose operands' code has no jump: the steps of other
    // operands' second copies depend on their values.
    void find_equalities() {
        equalities_ = code_shapes::find_equalities(program_, depth_, references_);
        if (counting_.counted) {
            std::erase_if(equalities_, [&](const code_shapes::Equality& equality) {
                return !straight_operands(equality);
            });
        }
        for (std::size_t found = 0; found < equalities_.size(); ++found) {
            equality_at_start_.emplace(equalities_[found].start, found);
            equality_at_sub_.emplace(equalities_[found].first_sub, found);
        }
    }
    // The sub of an equality's first comparison belongs to the equality, not to a `<` or an
    // arithmetic operation of its own.
    bool in_equality(int index) const {
        return !equality_at_sub_.empty() && equality_at_sub_.contains(index);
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
    bool is_add_or_sub(int index) const {
        return is(index, I::Add) || (is(index, I::Sub) && !in_equality(index));
    }
    // The code generator's operands and comparisons, as code_shapes knows them.
    bool is_variable(int index) const {
        return index >= 0 &&
               code_shapes::is_variable(program_, static_cast<std::size_t>(index), memory_cells_);
    }
    bool is_assignment(int index) const {
        return index >= 0 &&
               code_shapes::is_assignment(program_, static_cast<std::size_t>(index), memory_cells_);
    }
    int operand(int index) const { return at(index).opt_data; }

    // The `<` sequence `sub; jumpleq F; push 1; jump E; F: push 0; E:` at `index`, where only
    // its own jumps land on F (and which is no equality's); with `branch`, followed by the
    // `jumpleq` at E that only the sequence's jump lands on.
    bool is_less(int index, bool branch) const {
        const int length = branch ? 6 : 5;
        if (index < 0 || index + length > size_ || in_equality(index) ||
            !code_shapes::is_less(program_, static_cast<std::size_t>(index), references_))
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
        // At most an operation per instruction and the exit (the exits to outside targets
        // come later): the code never moves while it grows, nor faults its pages in twice.
        result_.code.reserve(program_.size() + 1);
        steps_.reserve(program_.size() + 1);
        origins_.reserve(program_.size() + 1);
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
            case FastOp::LessSC:
            case FastOp::LessSV:
            case FastOp::LessVC:
            case FastOp::LessVV:
            case FastOp::LessCV:
            case FastOp::BranchSS:
            case FastOp::BranchSC:
            case FastOp::BranchSV:
            case FastOp::BranchVC:
            case FastOp::BranchVV:
            case FastOp::BranchCV: return {length - 2, length - 1};
            // An equality of n operand instructions is 2n + 23 long; its ways run n + 9 (the
            // first comparison decides), 2n + 15 (the second does) and 2n + 14 (equal)
            // instructions. It stands for the longest, and a counted run gives back the
            // difference on the others.
            case FastOp::Equal:
            case FastOp::EqualVV:
            case FastOp::EqualVC: return {length - 8, length - 8};
            default: return {length, length};
        }
    }

    // Emits the longest sequence that starts at `index`; returns its length, 0 when none fits.
    int emit_fused(int index) {
        if (int length = emit_equality(index))
            return length;
        if (int length = emit_assignment(index))
            return length;
        if (int length = emit_comparison(index))
            return length;
        return emit_operand(index);
    }

    // An equality: of two variables or a variable and a constant, from its first instruction;
    // of anything else, from its first sub, on the values its first operands' code leaves.
    int emit_equality(int i) {
        if (equalities_.empty())
            return 0;
        if (auto found = equality_at_start_.find(i); found != equality_at_start_.end()) {
            const code_shapes::Equality& equality = equalities_[found->second];
            bool left_variable = false;
            bool right_variable = false;
            int left = 0;
            int right = 0;
            if (leaf(equality.start, equality.left, right_variable, right) &&
                leaf(equality.left, equality.first_sub, left_variable, left)) {
                // What a counted run gives back of the longest way when the first comparison
                // decides (see steps_of): the second's operands, sub and selects.
                const int first_decides = equality.first_sub - equality.start + 6;
                if (left_variable && right_variable)
                    emit(FastOp::EqualVV, left, right, first_decides);
                else if (left_variable || right_variable)
                    emit(FastOp::EqualVC, left_variable ? left : right,
                         left_variable ? right : left, first_decides)
                        .d = left_variable ? 0 : 1;
                else if (!counting_.counted)  // (counted, a constant would need its way's steps)
                    emit(FastOp::Push, code_shapes::equal(left, right) ? 1 : 0);
                else
                    return 0;  // its constants are pushed, and the equality is one from its sub
                return end_equality(equality, i);
            }
        }
        if (auto found = equality_at_sub_.find(i); found != equality_at_sub_.end()) {
            const code_shapes::Equality& equality = equalities_[found->second];
            emit(FastOp::Equal, 0, 0, equality.first_sub - equality.start + 6);
            return end_equality(equality, i);
        }
        return 0;
    }
    bool straight_operands(const code_shapes::Equality& equality) const {
        for (int index = equality.start; index < equality.first_sub; ++index) {
            if (is(index, I::Jump) || is(index, I::Jumpleq))
                return false;
        }
        return true;
    }
    // `push c`, or `push a; load` with a valid address a, filling [from, to).
    bool leaf(int from, int to, bool& variable, int& value) const {
        variable = to - from == 2;
        value = operand(from);
        return (to - from == 1 && is(from, I::Push)) || (variable && is_variable(from));
    }
    int end_equality(const code_shapes::Equality& equality, int from) {
        // The sequence's own jump to its end is gone into the operation.
        --references_[static_cast<std::size_t>(equality.end)];
        return equality.end - from;
    }

    // Whole assignments of a constant, a variable, or a variable plus or minus a constant or a
    // variable; they leave the stack as they find it.
    int emit_assignment(int i) {
        const std::optional<code_shapes::Assignment> found =
            code_shapes::assignment_at(program_, static_cast<std::size_t>(i), memory_cells_);
        if (!found || !unentered(i, found->length))
            return 0;
        switch (found->kind) {
            case code_shapes::Assignment::constant:
                emit(FastOp::SetVar, found->target, found->source);
                break;
            case code_shapes::Assignment::variable_plus_constant:
                emit(FastOp::SetVarAddConst, found->target, found->source, found->operand);
                break;
            case code_shapes::Assignment::variable_plus_variable:
                emit(FastOp::SetVarAdd, found->target, found->source, found->operand);
                break;
            case code_shapes::Assignment::variable_minus_variable:
                emit(FastOp::SetVarSub, found->target, found->source, found->operand);
                break;
        }
        return found->length;
    }

    // The `<` sequence with the operands that precede it, as a branch or as a value.
    int emit_comparison(int i) {
        const std::int64_t depth = depth_at(i);
        if (is_variable(i)) {
            if (is_variable(i + 2) && unentered(i, 5) && is_less(i + 4, true)) {
                emit_branch(FastOp::BranchVV, operand(i + 9), operand(i), operand(i + 2));
                return 10;
            }
            if (is_variable(i + 2) && unentered(i, 5) && is_less(i + 4, false))
                return emit_less_value(FastOp::LessVV, i, i + 4, operand(i), operand(i + 2));
            if (is(i + 2, I::Push) && unentered(i, 4) && is_less(i + 3, true)) {
                emit_branch(FastOp::BranchVC, operand(i + 8), operand(i), operand(i + 2));
                return 9;
            }
            if (is(i + 2, I::Push) && unentered(i, 4) && is_less(i + 3, false))
                return emit_less_value(FastOp::LessVC, i, i + 3, operand(i), operand(i + 2));
            if (depth >= 1 && unentered(i, 3) && is_less(i + 2, true)) {
                emit_branch(FastOp::BranchSV, operand(i + 7), operand(i));
                return 8;
            }
            if (depth >= 1 && unentered(i, 3) && is_less(i + 2, false))
                return emit_less_value(FastOp::LessSV, i, i + 2, operand(i), 0);
        }
        if (is(i, I::Push) && is_variable(i + 1) && unentered(i, 4) && is_less(i + 3, true)) {
            emit_branch(FastOp::BranchCV, operand(i + 8), operand(i), operand(i + 1));
            return 9;
        }
        if (is(i, I::Push) && is_variable(i + 1) && unentered(i, 4) && is_less(i + 3, false))
            return emit_less_value(FastOp::LessCV, i, i + 3, operand(i), operand(i + 1));
        if (depth >= 1 && is(i, I::Push) && unentered(i, 2) && is_less(i + 1, true)) {
            emit_branch(FastOp::BranchSC, operand(i + 6), operand(i));
            return 7;
        }
        if (depth >= 1 && is(i, I::Push) && unentered(i, 2) && is_less(i + 1, false))
            return emit_less_value(FastOp::LessSC, i, i + 1, operand(i), 0);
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

    // A `<` taken as a value with the operands before its sub at `sub`; returns the length
    // from the first operand to the sequence's end.
    int emit_less_value(FastOp::Kind kind, int first, int sub, int a, int b) {
        emit(kind, a, b);
        // The sequence's own jump to its end is gone into the operation.
        --references_[static_cast<std::size_t>(sub + 5)];
        return sub + 5 - first;
    }

    // A variable or a constant and what consumes it; a sum or difference stored.
    int emit_operand(int i) {
        const std::int64_t depth = depth_at(i);
        if (depth >= 2 && is_add_or_sub(i) && is_assignment(i + 1) && unentered(i, 3)) {
            emit(is(i, I::Add) ? FastOp::StoreAdd : FastOp::StoreSub, operand(i + 1));
            return 3;
        }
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

    static std::optional<FastOp::Kind> turned_round(FastOp::Kind kind) {
        return vmlab::turned_round(kind);
    }
    // Asked of every operation by most passes: a table, not the switch.
    static bool is_loop_test(FastOp::Kind kind) {
        return loop_tests[static_cast<std::size_t>(kind)];
    }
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

    // A pass rebuilds the code by appending the operations it keeps one by one: moved[i] is
    // where the operation at i, or the first one kept after it, now stands, which is where
    // every branch to i goes.
    void append(Rebuilt& rebuilt, const FastOp& op, Steps steps, int origin) const {
        rebuilt.code.push_back(op);
        rebuilt.steps.push_back(steps);
        rebuilt.origins.push_back(origin);
    }
    // Every pass rebuilds the code into the buffers the pass before it left: a fresh copy of
    // each would fault in its pages anew (a straight-line prologue of 10^5 statements spent
    // more time in the kernel than in the translation).
    Rebuilt& rebuild() {
        spare_.code.clear();
        spare_.steps.clear();
        spare_.origins.clear();
        spare_.moved.assign(result_.code.size(), 0);
        spare_.code.reserve(result_.code.size());
        spare_.steps.reserve(result_.code.size());
        spare_.origins.reserve(result_.code.size());
        return spare_;
    }
    void take(Rebuilt& rebuilt) {
        for (FastOp& op : rebuilt.code) {
            if (is_branch(op.kind))
                op.target = rebuilt.moved[static_cast<std::size_t>(op.target)];
        }
        result_.entry = rebuilt.moved[static_cast<std::size_t>(result_.entry)];
        result_.code.swap(rebuilt.code);
        steps_.swap(rebuilt.steps);
        origins_.swap(rebuilt.origins);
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
        Rebuilt& rebuilt = rebuild();
        for (std::size_t index = 0; index < code.size(); ++index) {
            rebuilt.moved[index] = static_cast<int>(rebuilt.code.size());
            if (reached[index] || code[index].kind == FastOp::Exit)
                append(rebuilt, code[index], steps_[index], origins_[index]);
        }
        take(rebuilt);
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
    // An equality with the variable or constant before it, and an equality's or a `<`'s value
    // with the `jumpleq` that tests it and nothing else reaches: one operation. Returns the
    // operations it takes (0 when none), with the fused one in `fused`.
    int fuse_value_test_at(std::size_t index, const std::vector<int>& entered, FastOp& fused,
                           Steps& steps) const {
        const auto& code = result_.code;
        const auto kind_at = [&](std::size_t at) {
            return at < code.size() ? code[at].kind : FastOp::Exit;
        };
        const auto alone = [&](std::size_t at) { return at < code.size() && entered[at] == 0; };
        const FastOp& first = code[index];
        const bool operand = first.kind == FastOp::LoadVar || first.kind == FastOp::Push;
        std::size_t length = 0;
        fused = FastOp{};
        if (operand && kind_at(index + 1) == FastOp::Equal && alone(index + 1)) {
            const bool variable = first.kind == FastOp::LoadVar;
            if (kind_at(index + 2) == FastOp::Jumpleq && alone(index + 2)) {
                fused = with_operands(fused, variable ? FastOp::BranchNeSV : FastOp::BranchNeSC,
                                      first.a, 0);
                fused.target = code[index + 2].target;
                length = 3;
            } else {
                fused =
                    with_operands(fused, variable ? FastOp::EqualSV : FastOp::EqualSC, first.a, 0);
                length = 2;
            }
            fused.c = code[index + 1].c;
        } else if (const auto test = branch_of_less(first.kind);
                   test && kind_at(index + 1) == FastOp::Jumpleq && alone(index + 1)) {
            fused = with_operands(fused, *test, first.a, first.b);
            fused.target = code[index + 1].target;
            length = 2;
        } else if ((first.kind == FastOp::Equal || first.kind == FastOp::EqualVV ||
                    first.kind == FastOp::EqualVC) &&
                   kind_at(index + 1) == FastOp::Jumpleq && alone(index + 1)) {
            const FastOp::Kind test = first.kind == FastOp::Equal     ? FastOp::BranchNeSS
                                      : first.kind == FastOp::EqualVV ? FastOp::BranchNeVV
                                                                      : FastOp::BranchNeVC;
            fused = with_operands(fused, test, first.a, first.b);
            fused.c = first.c;
            fused.d = first.d;
            fused.target = code[index + 1].target;
            length = 2;
        }
        steps = {0, 0};
        for (std::size_t at = index; at < index + length; ++at) {
            steps.taken += steps_[at].taken;
            steps.on += steps_[at].on;
        }
        // The equal way (on) of an equality's test is one step shorter than the longest way
        // its value stood for.
        if (fused.kind == FastOp::BranchNeSS || fused.kind == FastOp::BranchNeSV ||
            fused.kind == FastOp::BranchNeSC || fused.kind == FastOp::BranchNeVV ||
            fused.kind == FastOp::BranchNeVC)
            steps.on -= 1;
        return static_cast<int>(length);
    }
    // The compare-and-branch of a `<` taken as a value with its operands.
    static std::optional<FastOp::Kind> branch_of_less(FastOp::Kind kind) {
        switch (kind) {
            case FastOp::LessSC: return FastOp::BranchSC;
            case FastOp::LessSV: return FastOp::BranchSV;
            case FastOp::LessVC: return FastOp::BranchVC;
            case FastOp::LessVV: return FastOp::BranchVV;
            case FastOp::LessCV: return FastOp::BranchCV;
            default: return std::nullopt;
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
        Rebuilt& rebuilt = rebuild();
        std::size_t index = 0;
        while (index < code.size()) {
            rebuilt.moved[index] = static_cast<int>(rebuilt.code.size());
            FastOp fused;
            Steps steps;
            int length = fuse_value_test_at(index, entered, fused, steps);
            if (length == 0)
                length = fuse_test_at(index, entered, fused, steps);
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
        take(rebuilt);
    }

    // Two operations in a row that straight code runs often, the second entered only from the
    // first: a variable loaded and a variable added to it or taken from it, a comparison's
    // value stored, and two assignments of a sum of variables. The pair stands for the steps of
    // both.
    void fuse_pairs() {
        const auto& code = result_.code;
        const std::vector<int> entered = entries();
        Rebuilt& rebuilt = rebuild();
        std::size_t index = 0;
        while (index < code.size()) {
            rebuilt.moved[index] = static_cast<int>(rebuilt.code.size());
            const FastOp& op = code[index];
            const bool paired = index + 1 < code.size() && entered[index + 1] == 0;
            const FastOp::Kind next = paired ? code[index + 1].kind : FastOp::Exit;
            FastOp fused;
            if (op.kind == FastOp::LoadVar && (next == FastOp::AddVar || next == FastOp::SubVar)) {
                fused =
                    with_operands(fused, next == FastOp::AddVar ? FastOp::LoadAdd : FastOp::LoadSub,
                                  op.a, code[index + 1].a);
            } else if (op.kind == FastOp::Less && next == FastOp::StoreVar) {
                fused = with_operands(fused, FastOp::StoreLess, code[index + 1].a, 0);
            } else if (op.kind == FastOp::SetVarAdd && next == FastOp::SetVarAdd) {
                fused = op;
                fused.kind = FastOp::SetVarAdd2;
                fused.d = code[index + 1].a;
                fused.e = code[index + 1].b;
                fused.f = code[index + 1].c;
            } else {
                append(rebuilt, op, steps_[index], origins_[index]);
                ++index;
                continue;
            }
            const Steps first = steps_[index];
            const Steps second = steps_[index + 1];
            append(rebuilt, fused, {first.taken + second.taken, first.on + second.on},
                   origins_[index]);
            rebuilt.moved[index + 1] = rebuilt.moved[index];
            index += 2;
        }
        take(rebuilt);
    }

    // A test that jumps over a jump is the test turned round with the jump's target; a jump
    // to the operation after it is nothing. Either only where nothing else lands on the jump.
    void skip_jumps() {
        const auto& code = result_.code;
        const std::vector<int> entered = entries();
        Rebuilt& rebuilt = rebuild();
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
        take(rebuilt);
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
                          : field == 'd' ? op.d
                          : field == 'e' ? op.e
                          : field == 'f' ? op.f
                                         : op.target;
        text += ' ';
        text += std::to_string(value);
    }
    return text;
}

}  // namespace vmlab
