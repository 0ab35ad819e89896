#include "vm/jit/jit_compiler.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <tuple>

#include "vm/common/memory_block.h"
#include "vm/common/run.h"
#include "vm/stackmachine/stack_flow.h"

namespace vmlab {

namespace {

using I = StackmachineInstruction;
using Program = std::vector<StackmachineInstruction>;
using Label = JitEmitter::Label;

// Loops nested deeper than this weigh no more in the choice of cached cells.
constexpr int deepest_weighed_loop = 6;

class Translator {
public:
    Translator(const Program& program, JitEmitter& emitter, const JitLimits& limits)
        : program_(program),
          size_(static_cast<std::int64_t>(program.size())),
          emitter_(emitter),
          counted_(limits.count_steps),
          max_stack_(limits.max_stack),
          live_(program.size(), false),
          target_(program.size(), false),
          folded_(program.size(), false),
          fused_(program.size(), false),
          operand_load_(program.size(), false),
          settles_(program.size(), false),
          statement_(program.size(), Statement::none),
          absorbed_(program.size(), false) {}

    std::optional<JitProgram> translate(int entry, std::size_t entry_depth) {
        stack_flow flow = follow_stack_depths(
            program_, entry, static_cast<std::int64_t>(entry_depth), stack_rule::machine);
        if (!flow.one_depth_each || flow.deepest > static_cast<std::int64_t>(jit_depth_limit))
            return std::nullopt;
        depth_ = std::move(flow.depths);
        entry_depth_ = static_cast<std::int64_t>(entry_depth);
        deepest_ = flow.deepest;
        mark_settles();
        mark_live(entry);
        mark_targets(entry);
        choose_statements();
        choose_folds();
        if (counted_) {
            charge_.assign(program_.size(), 0);
            taken_adjustment_.assign(program_.size(), 0);
            fall_adjustment_.assign(program_.size(), 0);
            if (!choose_charges())
                return std::nullopt;
        }
        emitter_.begin(program_.size(), static_cast<int>(entry_depth), choose_cached_cells(),
                       static_cast<Label>(entry), counted_);
        for (std::int64_t index = 0; index < size_; ++index) {
            if (live_[index] && !fused_[index] && !absorbed_[index])
                emit(index);
        }
        emit_edges();
        JitProgram translated;
        translated.code = emitter_.finish();
        if (!translated.code)
            return std::nullopt;
        translated.stack_limit = static_cast<std::size_t>(deepest_);
        return translated;
    }

private:
    // Where control really goes when it arrives somewhere, and how many instructions it passes
    // over on the way.
    struct Destination {
        std::int64_t index;
        int skipped = 0;
    };

    // A way out of a counted run that takes other steps than the run paid for.
    struct Edge {
        Label label;
        std::int64_t arrival;
        int depth;
        int adjustment;  // steps to pay (positive) or to give back (negative)
    };

    // Sequences of the code generator that become one operation on cells.
    enum class Statement : unsigned char {
        none,
        with_constant,  // push a, load, push k, add|sub, push c, store: c = a op k
        with_cell,      // push a, load, push b, load, add|sub, push c, store: c = a op b
        cell_test,      // push a, load, push b, load, sub, jumpleq: branch on a - b
        test,           // push a, load, push k, sub, jumpleq: branch on a - k
        reverse_test,   // push k, push a, load, sub, jumpleq: branch on k - a
    };

    const Program& program_;
    const std::int64_t size_;
    JitEmitter& emitter_;
    const bool counted_;
    const std::size_t max_stack_;
    std::vector<std::int64_t> depth_;  // before each instruction, unreached_depth where none
    std::int64_t deepest_ = 0;
    std::vector<bool> live_;          // reached once branches go straight to their destinations
    std::vector<bool> target_;        // entered other than by falling through
    std::vector<bool> folded_;        // a push whose value the next instruction takes as an operand
    std::vector<bool> fused_;         // a jumpleq that the sub before it branches for
    std::vector<bool> operand_load_;  // a constant load whose cell the next add or sub reads
    std::vector<bool> settles_;       // takes the stack past the limit: the run settles before it
    std::vector<Statement> statement_;  // at the sequence's first push
    std::vector<bool> absorbed_;        // the rest of such a sequence
    // By arrival, adjustment and depth: a way out of the program arrives with any depth.
    std::map<std::tuple<std::int64_t, int, int>, Edge> edges_;
    std::int64_t entry_ = 0;
    std::int64_t entry_depth_ = 0;
    std::vector<int> entries_;  // branches (and the run's start) that arrive at each instruction
    std::vector<int> charge_;   // what a counted run that starts here pays, 0 elsewhere
    std::vector<int> taken_adjustment_;  // of each counted branch's ways
    std::vector<int> fall_adjustment_;

    bool inside(std::int64_t index) const { return index >= 0 && index < size_; }
    const I& at(std::int64_t index) const { return program_[static_cast<std::size_t>(index)]; }
    int depth(std::int64_t index) const { return static_cast<int>(depth_[index]); }
    bool stops(std::int64_t index) const {
        return step_at(at(index), depth_[index], stack_rule::machine).stops;
    }

    // Every reached instruction whose depth once it has run (or, when it stops, before) is past
    // the stack limit; the step-counted loop stops right after it.
    void mark_settles() {
        if (max_stack_ == no_stack_limit)
            return;
        for (std::int64_t index = 0; index < size_; ++index) {
            if (depth_[index] == unreached_depth)
                continue;
            const stack_step step = step_at(at(index), depth_[index], stack_rule::machine);
            settles_[index] = static_cast<std::uint64_t>(step.after) > max_stack_;
        }
    }

    // Past jumps, and past the code generator's truth values (push p, then a jumpleq that p
    // decides, perhaps behind a jump). Skipping them skips only pushes and pops of a known
    // value, never a fault; a push that would pass the stack limit is not skipped.
    Destination destination(std::int64_t index) const {
        int skipped = 0;
        for (int step = 0; step < 8 && inside(index); ++step) {
            const I& instruction = at(index);
            if (instruction.type == I::Jump) {
                index = instruction.opt_data;
                skipped += 1;
                continue;
            }
            if (instruction.type != I::Push || !inside(index + 1) || settles_[index])
                break;
            const bool taken = instruction.opt_data <= 0;
            const I& next = at(index + 1);
            if (next.type == I::Jumpleq) {
                index = taken ? next.opt_data : index + 2;
                skipped += 2;
            } else if (next.type == I::Jump && inside(next.opt_data) &&
                       at(next.opt_data).type == I::Jumpleq) {
                index = taken ? at(next.opt_data).opt_data : std::int64_t{next.opt_data} + 1;
                skipped += 3;
            } else {
                break;
            }
        }
        return {index, skipped};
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
            if (stops(index) || settles_[index])
                continue;
            const I& instruction = at(index);
            const stack_successors next = successors_of(instruction);
            if (next.operand)
                reach(destination(instruction.opt_data).index);
            if (next.next)
                reach(next.operand ? destination(index + 1).index : index + 1);
        }
    }

    // The position whose code is laid out after that of `index`.
    std::int64_t next_laid_out(std::int64_t index) const {
        std::int64_t next = index + 1;
        while (next < size_ && (!live_[next] || fused_[next] || absorbed_[next]))
            ++next;
        return next;
    }

    void mark_target(std::int64_t index) {
        if (inside(index))
            target_[index] = true;
    }

    void mark_entered(std::int64_t index) {
        mark_target(index);
        if (inside(index))
            ++entries_[index];
    }

    void mark_targets(std::int64_t entry) {
        target_[entry] = true;
        entry_ = entry;
        entries_.assign(program_.size(), 0);
        ++entries_[entry];
        for (std::int64_t index = 0; index < size_; ++index) {
            if (!live_[index] || stops(index) || settles_[index])
                continue;
            const I& instruction = at(index);
            const stack_successors next = successors_of(instruction);
            if (next.operand)
                mark_entered(destination(instruction.opt_data).index);
            if (next.operand && next.next)
                mark_entered(destination(index + 1).index);
        }
    }

    // The constant the instruction at `index` finds on top, folded from the push before it.
    bool takes_constant(std::int64_t index) const { return index > 0 && folded_[index - 1]; }
    int constant_for(std::int64_t index) const { return at(index - 1).opt_data; }
    // The cell the add or sub at `index` reads as its right operand, folded from the push and
    // load before it.
    bool takes_cell(std::int64_t index) const { return index > 0 && operand_load_[index - 1]; }
    int cell_for(std::int64_t index) const { return at(index - 2).opt_data; }

    // Whether the `length` instructions from `index` run as one straight sequence: none entered
    // but the first, none at the stack limit.
    bool straight(std::int64_t index, std::int64_t length) const {
        if (index + length > size_ || !live_[index] || settles_[index])
            return false;
        for (std::int64_t at = index + 1; at < index + length; ++at) {
            if (target_[at] || settles_[at])
                return false;
        }
        return true;
    }

    bool is(std::int64_t index, I::Type type) const { return at(index).type == type; }
    bool pushes_address(std::int64_t index) const {
        return is(index, I::Push) && address_in_memory(at(index).opt_data);
    }
    bool loads_cell(std::int64_t index) const {
        return pushes_address(index) && is(index + 1, I::Load);
    }

    Statement statement_at(std::int64_t index) const {
        if (straight(index, 5) && is(index, I::Push) && loads_cell(index + 1) &&
            is(index + 3, I::Sub) && is(index + 4, I::Jumpleq))
            return Statement::reverse_test;
        if (!straight(index, 5) || !loads_cell(index))
            return Statement::none;
        const bool arithmetic = is(index + 3, I::Add) || is(index + 3, I::Sub);
        if (is(index + 2, I::Push) && arithmetic && straight(index, 6) &&
            pushes_address(index + 4) && is(index + 5, I::Store))
            return Statement::with_constant;
        if (is(index + 2, I::Push) && is(index + 3, I::Sub) && is(index + 4, I::Jumpleq))
            return Statement::test;
        if (straight(index, 7) && loads_cell(index + 2) &&
            (is(index + 4, I::Add) || is(index + 4, I::Sub)) && pushes_address(index + 5) &&
            is(index + 6, I::Store))
            return Statement::with_cell;
        if (straight(index, 6) && loads_cell(index + 2) && is(index + 4, I::Sub) &&
            is(index + 5, I::Jumpleq))
            return Statement::cell_test;
        return Statement::none;
    }

    static int statement_length(Statement statement) {
        switch (statement) {
            case Statement::with_constant: return 6;
            case Statement::with_cell: return 7;
            case Statement::cell_test: return 6;
            case Statement::test:
            case Statement::reverse_test: return 5;
            case Statement::none: break;
        }
        return 1;
    }

    void choose_statements() {
        for (std::int64_t index = 0; index < size_; ++index) {
            const Statement found = statement_at(index);
            if (found == Statement::none)
                continue;
            statement_[index] = found;
            const std::int64_t length = statement_length(found);
            for (std::int64_t inner = index + 1; inner < index + length; ++inner)
                absorbed_[inner] = true;
            index += length - 1;
        }
    }

    void choose_folds() {
        for (std::int64_t index = 0; index + 1 < size_; ++index) {
            if (!live_[index] || target_[index + 1] || settles_[index] || settles_[index + 1] ||
                statement_[index] != Statement::none || absorbed_[index])
                continue;
            const I& instruction = at(index);
            const I& next = at(index + 1);
            const std::int64_t next_depth = depth_[index + 1];
            if (instruction.type == I::Push) {
                switch (next.type) {
                    case I::Add:
                    case I::Sub: folded_[index] = next_depth >= 2; break;
                    case I::Load: folded_[index] = address_in_memory(instruction.opt_data); break;
                    case I::Store:
                        folded_[index] = next_depth >= 2 && address_in_memory(instruction.opt_data);
                        break;
                    default: break;
                }
            }
            if (instruction.type == I::Load && takes_constant(index) && next_depth >= 2 &&
                (next.type == I::Add || next.type == I::Sub))
                operand_load_[index] = true;
            if (instruction.type == I::Sub && next.type == I::Jumpleq && depth_[index] >= 2)
                fused_[index + 1] = true;
        }
    }

    // How many loops (a stretch from a jump's target back to that jump) hold each instruction,
    // up to deepest_weighed_loop.
    std::vector<int> loop_depths() const {
        std::vector<int> opened(program_.size() + 1, 0);
        for (std::int64_t index = 0; index < size_; ++index) {
            const I& instruction = at(index);
            if (!live_[index] || !successors_of(instruction).operand)
                continue;
            const std::int64_t target = instruction.opt_data;
            if (target >= 0 && target <= index) {
                ++opened[target];
                --opened[index + 1];
            }
        }
        std::vector<int> depths(program_.size(), 0);
        int open = 0;
        for (std::int64_t index = 0; index < size_; ++index) {
            open += opened[index];
            depths[index] = std::min(open, deepest_weighed_loop);
        }
        return depths;
    }

    // Cells kept in registers: the constant addresses used most, a use inside a loop weighing
    // eight times one outside it.
    std::vector<int> choose_cached_cells() const {
        const std::vector<int> loops = loop_depths();
        std::map<int, std::uint64_t> weights;
        for (std::int64_t index = 0; index < size_; ++index) {
            const I& instruction = at(index);
            if (index == 0 || !live_[index] ||
                (instruction.type != I::Load && instruction.type != I::Store))
                continue;
            if (stops(index) || settles_[index] || target_[index] || !pushes_address(index - 1))
                continue;
            weights[constant_for(index)] += std::uint64_t{1} << (3 * loops[index]);
        }
        std::vector<std::pair<std::uint64_t, int>> ranked;  // (weight, address)
        for (const auto& [address, weight] : weights)
            ranked.emplace_back(weight, address);
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        const std::size_t capacity =
            emitter_.cached_cell_capacity(static_cast<std::size_t>(used_slots()), counted_);
        std::vector<int> cached;
        for (const auto& [weight, address] : ranked) {
            if (cached.size() == capacity)
                break;
            cached.push_back(address);
        }
        return cached;
    }

    // The stack slots the laid-out code can touch: those below the depth each instruction runs
    // at, and one more for an instruction that pushes a value of its own. A value folded into
    // its consumer, and the inner values of a sequence that became one operation, never take a
    // slot, so the registers of slots above these are free for cells.
    std::int64_t used_slots() const {
        std::int64_t used = entry_depth_;
        for (std::int64_t index = 0; index < size_; ++index) {
            if (!live_[index] || absorbed_[index] || fused_[index])
                continue;
            const std::int64_t d = depth_[index];
            std::int64_t need = d;
            if (!settles_[index] && !stops(index) && statement_[index] == Statement::none) {
                switch (at(index).type) {
                    case I::Push: need = folded_[index] ? 0 : d + 1; break;
                    case I::Copy:
                    case I::Over: need = d + 1; break;
                    case I::Load: need = operand_load_[index] ? 0 : d; break;
                    case I::Add:
                    case I::Sub:
                    case I::Store:
                        need = takes_constant(index) || takes_cell(index) ? d - 1 : d;
                        break;
                    default: break;
                }
            }
            used = std::max(used, need);
        }
        return used;
    }

    // A load or store whose address is a pushed constant outside memory: it always faults.
    bool known_bad_address(std::int64_t index) const {
        return index > 0 && !target_[index] && at(index - 1).type == I::Push &&
               !address_in_memory(at(index - 1).opt_data);
    }

    Label label_for(std::int64_t index, int depth) {
        if (inside(index))
            return static_cast<Label>(index);
        return emitter_.exit_label({static_cast<int>(index), JitEnd::ran_out, depth});
    }

    // Where the branch at `branch` goes its `taken` way (else its not-taken way), arriving
    // with `depth` values: straight to its destination, or, in counted code where this way
    // takes other steps than its run paid for, through an edge that settles the difference.
    Label edge_to(std::int64_t branch, bool taken, int depth) {
        const std::int64_t arrival = taken ? std::int64_t{at(branch).opt_data} : branch + 1;
        const Destination to = destination(arrival);
        const int adjustment = adjustment_of(branch, taken);
        if (adjustment == 0)
            return label_for(to.index, depth);
        const auto key = std::make_tuple(arrival, adjustment, depth);
        const auto found = edges_.find(key);
        if (found != edges_.end())
            return found->second.label;
        const Label label = emitter_.new_label();
        edges_.emplace(key, Edge{label, arrival, depth, adjustment});
        return label;
    }

    int adjustment_of(std::int64_t branch, bool taken) const {
        if (!counted_)
            return 0;
        return taken ? taken_adjustment_[branch] : fall_adjustment_[branch];
    }

    void emit_edges() {
        for (const auto& [key, edge] : edges_) {
            const Destination to = destination(edge.arrival);
            emitter_.bind(edge.label);
            if (edge.adjustment < 0)
                emitter_.refund_steps(-edge.adjustment);
            else
                emitter_.count_steps(edge.adjustment, to.skipped,
                                     {static_cast<int>(edge.arrival), JitEnd::settle, edge.depth});
            emitter_.jump(label_for(to.index, edge.depth));
        }
    }

    // ---- Step counts ---------------------------------------------------------------------------
    //
    // Counted code pays for a run of instructions on entry to it: from a charging instruction
    // along the way its branches do not take, through the not-taken way of a branch into code
    // nothing else enters (a loop's body after its test), up to a branch back (whose taken way
    // it pays for too), a jump, or code entered from elsewhere. A way out of the run that takes
    // fewer steps than were paid gives the rest back; one that takes more pays the difference,
    // and settles where it arrives when the count cannot.

    bool backward(const Destination& to, std::int64_t branch) const {
        return inside(to.index) && to.index <= branch;
    }

    bool plain_fall_into(std::int64_t index) const {
        if (index == 0 || !live_[index - 1] || stops(index - 1) || settles_[index - 1])
            return false;
        const stack_successors next = successors_of(at(index - 1));
        return next.next && !next.operand;
    }

    // Whether the run through the jumpleq at `branch` goes on along its not-taken way.
    bool extends_fall(std::int64_t branch) const {
        const Destination fall = destination(branch + 1);
        return inside(fall.index) && fall.index > branch && fall.index != entry_ &&
               entries_[fall.index] == 1 && !plain_fall_into(fall.index) &&
               !backward(destination(at(branch).opt_data), branch);
    }

    bool is_branch(std::int64_t index) const {
        return live_[index] && !stops(index) && !settles_[index] && is(index, I::Jumpleq);
    }

    // False when some live instruction is on no run (the code is then not counted).
    bool choose_charges() {
        std::vector<bool> extended_into(program_.size(), false);
        for (std::int64_t index = 0; index < size_; ++index) {
            if (is_branch(index) && extends_fall(index))
                extended_into[destination(index + 1).index] = true;
        }
        std::vector<bool> covered(program_.size(), false);
        for (std::int64_t index = 0; index < size_; ++index) {
            if (live_[index] && target_[index] && !extended_into[index])
                charge_[index] = charge_run(index, covered);
        }
        for (std::int64_t index = 0; index < size_; ++index) {
            if (live_[index] && !covered[index])
                return false;
        }
        return true;
    }

    int charge_run(std::int64_t index, std::vector<bool>& covered) {
        std::vector<std::pair<std::int64_t, int>> taken;  // (branch, steps to its arrival)
        std::vector<std::pair<std::int64_t, int>> fall;
        int charge = 0;
        for (;;) {
            covered[index] = true;
            if (settles_[index])
                break;
            ++charge;
            if (stops(index))
                break;
            const stack_successors next = successors_of(at(index));
            if (!next.operand) {
                if (!next.next || index + 1 == size_ || target_[index + 1])
                    break;
                ++index;
                continue;
            }
            const Destination to = destination(at(index).opt_data);
            taken.emplace_back(index, charge + to.skipped);
            if (!next.next) {  // a jump
                if (backward(to, index))
                    charge += to.skipped;
                break;
            }
            const Destination on = destination(index + 1);
            if (extends_fall(index)) {
                charge += on.skipped;
                index = on.index;
                continue;
            }
            fall.emplace_back(index, charge + on.skipped);
            if (backward(to, index))
                charge += to.skipped;
            else if (backward(on, index))
                charge += on.skipped;
            break;
        }
        for (const auto& [branch, steps] : taken)
            taken_adjustment_[branch] = steps - charge;
        for (const auto& [branch, steps] : fall)
            fall_adjustment_[branch] = steps - charge;
        return charge;
    }

    // The jumpleq at `jumpleq`, leaving `after_depth` values, by `emit_branch` (which writes the
    // test and a branch to where it is told): a branch on its taken way, then on to its
    // not-taken way unless the code laid out next is where that way goes. When the code laid
    // out next is where the taken way goes instead, the branch is turned round and goes the
    // not-taken way, and nothing else is needed.
    template <class EmitBranch>
    void branch(std::int64_t jumpleq, int after_depth, const EmitBranch& emit_branch) {
        const std::int64_t next = next_laid_out(jumpleq);
        const std::int64_t fall = destination(jumpleq + 1).index;
        const bool falls_through =
            fall == next && inside(fall) && adjustment_of(jumpleq, false) == 0;
        const std::int64_t taken = destination(at(jumpleq).opt_data).index;
        if (!falls_through && taken == next && inside(taken) && adjustment_of(jumpleq, true) == 0) {
            emit_branch(JitEmitter::Branch{edge_to(jumpleq, false, after_depth), true});
            return;
        }
        emit_branch(JitEmitter::Branch{edge_to(jumpleq, true, after_depth), false});
        if (!falls_through)
            emitter_.jump(edge_to(jumpleq, false, after_depth));
    }

    void exit(std::int64_t counter, JitEnd end, int depth) {
        emitter_.exit({static_cast<int>(counter), end, depth});
    }

    Label exit_label(std::int64_t counter, JitEnd end, int depth) {
        return emitter_.exit_label({static_cast<int>(counter), end, depth});
    }

    // A sequence that statement_at() found; false where it ended the code's straight run.
    void emit_statement(std::int64_t index, int d) {
        const auto operand = [&](std::int64_t at_index) { return at(at_index).opt_data; };
        switch (statement_[index]) {
            case Statement::with_constant:
                emitter_.update_cell(operand(index + 4), operand(index), false, operand(index + 2),
                                     is(index + 3, I::Add));
                break;
            case Statement::with_cell:
                emitter_.update_cell(operand(index + 5), operand(index), true, operand(index + 2),
                                     is(index + 4, I::Add));
                break;
            case Statement::test:
                branch(index + 4, d, [&](const JitEmitter::Branch& to) {
                    emitter_.branch_if_cell_difference_not_positive(operand(index),
                                                                    operand(index + 2), to);
                });
                return;
            case Statement::cell_test:
                branch(index + 5, d, [&](const JitEmitter::Branch& to) {
                    emitter_.branch_if_cells_difference_not_positive(operand(index),
                                                                     operand(index + 2), to);
                });
                return;
            case Statement::reverse_test:
                branch(index + 4, d, [&](const JitEmitter::Branch& to) {
                    emitter_.branch_if_constant_minus_cell_not_positive(operand(index),
                                                                        operand(index + 1), to);
                });
                return;
            case Statement::none: break;
        }
        const std::int64_t after = index + statement_length(statement_[index]);
        if (after == size_)
            exit(size_, JitEnd::ran_out, d);
    }

    void emit(std::int64_t index) {
        if (target_[index])
            emitter_.bind(static_cast<Label>(index));
        const I& instruction = at(index);
        const int d = depth(index);
        if (settles_[index]) {
            exit(index, JitEnd::settle, d);
            return;
        }
        if (counted_ && charge_[index] > 0)
            emitter_.count_steps(charge_[index], charge_[index],
                                 {static_cast<int>(index), JitEnd::settle, d});
        if (statement_[index] != Statement::none) {
            emit_statement(index, d);
            return;
        }
        const stack_step step = step_at(instruction, d, stack_rule::machine);
        if (step.stops) {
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
                else if (takes_cell(index))
                    emitter_.add_cell(d - 2, cell_for(index));
                else
                    emitter_.add(d - 2, d - 1);
                break;
            case I::Sub:
                if (index + 1 < size_ && fused_[index + 1]) {
                    branch(index + 1, d - 2, [&](const JitEmitter::Branch& to) {
                        if (takes_constant(index))
                            emitter_.branch_if_difference_imm_not_positive(d - 2,
                                                                           constant_for(index), to);
                        else if (takes_cell(index))
                            emitter_.branch_if_difference_cell_not_positive(d - 2, cell_for(index),
                                                                            to);
                        else
                            emitter_.branch_if_difference_not_positive(d - 2, d - 1, to);
                    });
                    return;
                }
                if (takes_constant(index))
                    emitter_.sub_imm(d - 2, constant_for(index));
                else if (takes_cell(index))
                    emitter_.sub_cell(d - 2, cell_for(index));
                else
                    emitter_.sub(d - 2, d - 1);
                break;
            case I::Load:
                if (operand_load_[index])
                    break;  // the add or sub after it reads the cell
                if (takes_constant(index)) {
                    emitter_.load_cell(d - 1, constant_for(index));
                } else if (known_bad_address(index)) {
                    exit(index + 1, JitEnd::memory_fault, d);
                    return;
                } else {
                    emitter_.load_computed(d - 1, exit_label(index + 1, JitEnd::memory_fault, d));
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
                                            exit_label(index + 1, JitEnd::memory_fault, d));
                }
                break;
            case I::Jump: emitter_.jump(edge_to(index, true, d)); return;
            case I::Jumpleq:
                branch(index, d - 1, [&](const JitEmitter::Branch& to) {
                    emitter_.branch_if_not_positive(d - 1, to);
                });
                return;
            case I::Halt: exit(index + 1, JitEnd::halted, d); return;
            // A write that fails stops the run at the print, the value still on the stack.
            case I::PrintInt:
                emitter_.print(d - 1, d - 1, exit_label(index, JitEnd::ran_out, d));
                break;
            default: break;
        }
        if (index + 1 == size_)
            exit(size_, JitEnd::ran_out, static_cast<int>(step.after));
    }
};

}  // namespace

std::optional<JitProgram> translate_for_jit(const Program& program, int entry,
                                            std::size_t entry_depth, JitEmitter& emitter,
                                            const JitLimits& limits) {
    if (program.size() > max_jit_translation || entry < 0 ||
        static_cast<std::size_t>(entry) >= program.size() || entry_depth > jit_depth_limit)
        return std::nullopt;
    return Translator(program, emitter, limits).translate(entry, entry_depth);
}

}  // namespace vmlab
