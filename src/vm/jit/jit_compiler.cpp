#include "vm/jit/jit_compiler.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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
        if (counted_ && !choose_potentials())
            return std::nullopt;
        // Counted, the run enters its first checkpoint with the count as that checkpoint's
        // entry potential has it, through a label of its own past the labels of the program.
        const bool entry_adjusted = counted_ && entry_potential_[entry] != 0;
        const Label entry_label = entry_adjusted ? program_.size() : static_cast<Label>(entry);
        emitter_.begin(program_.size() + (entry_adjusted ? 1 : 0), static_cast<int>(entry_depth),
                       choose_cached_cells(), entry_label, counted_);
        for (std::int64_t index = 0; index < size_; ++index) {
            if (live_[index] && !fused_[index] && !absorbed_[index])
                emit(index);
        }
        emit_edges();
        if (entry_adjusted) {
            emitter_.bind(entry_label);
            emitter_.refund_steps(static_cast<int>(-entry_potential_[entry]));
            emitter_.jump(static_cast<Label>(entry));
        }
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

    // A branch's conditional way in counted code where the count needs an adjustment: the
    // adjustment, then on to the destination.
    struct Edge {
        Label label;
        std::int64_t index;  // the destination
        int depth;
        int adjustment;  // added to the count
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
    // By destination, adjustment and depth: a way out of the program arrives with any depth.
    std::map<std::tuple<std::int64_t, int, int>, Edge> edges_;
    std::int64_t entry_ = 0;
    std::int64_t entry_depth_ = 0;
    // Counted code (see "Step counts" below): the checkpoints, each instruction's potential
    // (after the check, at a checkpoint) and each checkpoint's entry potential.
    std::vector<bool> checkpoint_;
    std::vector<std::int64_t> potential_;
    std::vector<std::int64_t> entry_potential_;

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

    void mark_targets(std::int64_t entry) {
        target_[entry] = true;
        entry_ = entry;
        for (std::int64_t index = 0; index < size_; ++index) {
            if (!live_[index] || stops(index) || settles_[index])
                continue;
            const I& instruction = at(index);
            const stack_successors next = successors_of(instruction);
            if (next.operand)
                mark_target(destination(instruction.opt_data).index);
            if (next.operand && next.next)
                mark_target(destination(index + 1).index);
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

    // One way control leaves an instruction: where it really arrives, and the steps it takes
    // (the instruction's own and those it passes over on the way).
    struct Way {
        Destination to;
        std::int64_t steps;
    };

    // The branch or jump at `branch` on its `taken` way (else its not-taken way).
    Way way_of(std::int64_t branch, bool taken) const {
        const std::int64_t arrival = taken ? std::int64_t{at(branch).opt_data} : branch + 1;
        const Destination to = destination(arrival);
        return {to, 1 + std::int64_t{to.skipped}};
    }

    // What the count needs added on `way` from `index` in counted code, 0 elsewhere: the
    // potential there less the steps of the way and the potential where it arrives (at a
    // checkpoint, its entry potential). A way out of the program needs none.
    int adjustment(std::int64_t index, const Way& way) const {
        if (!counted_ || !inside(way.to.index))
            return 0;
        return static_cast<int>(potential_[index] - way.steps - arrival_potential(way.to.index));
    }

    std::int64_t arrival_potential(std::int64_t index) const {
        return checkpoint_[index] ? entry_potential_[index] : potential_[index];
    }

    // Where the branch at `branch` goes its `taken` way (else its not-taken way), arriving
    // with `depth` values, as its conditional jump: straight to its destination, or, where the
    // count needs an adjustment on that way, through an edge that makes it.
    Label edge_to(std::int64_t branch, bool taken, int depth) {
        const Way way = way_of(branch, taken);
        const int adjustment_needed = adjustment(branch, way);
        if (adjustment_needed == 0)
            return label_for(way.to.index, depth);
        const auto key = std::make_tuple(way.to.index, adjustment_needed, depth);
        const auto found = edges_.find(key);
        if (found != edges_.end())
            return found->second.label;
        const Label label = emitter_.new_label();
        edges_.emplace(key, Edge{label, way.to.index, depth, adjustment_needed});
        return label;
    }

    // The way of the branch at `branch` that control runs on to rather than jumps: the count's
    // adjustment for it, in line; returns the label of its destination.
    Label way_on(std::int64_t branch, bool taken, int depth) {
        const Way way = way_of(branch, taken);
        const int adjustment_needed = adjustment(branch, way);
        if (adjustment_needed != 0)
            emitter_.refund_steps(adjustment_needed);
        return label_for(way.to.index, depth);
    }

    void emit_edges() {
        for (const auto& [key, edge] : edges_) {
            emitter_.bind(edge.label);
            emitter_.refund_steps(edge.adjustment);
            emitter_.jump(label_for(edge.index, edge.depth));
        }
    }

    // ---- Step counts ---------------------------------------------------------------------------
    //
    // Counted code looks at the count only at checkpoints: the run's start and every place a
    // way goes back to (a loop's head), so that every loop passes one. Between checkpoints
    // control only goes forward, so the most steps it can take from a checkpoint to the next
    // one or to the end of the run, M, is known: the check leaves with JitEnd::settle at the
    // checkpoint when fewer than M steps are left, and otherwise nothing on the way can meet
    // the end of the budget. An instruction that would take the stack past the limit is never
    // run but left with JitEnd::settle and the exact steps left.
    //
    // The count is not the steps left but those less a potential of where control is, so that
    // it changes only where the steps of a way differ from what the potentials say. Each
    // instruction's potential is that of where the way its code jumps (or runs) on to arrives,
    // plus that way's steps, so that way needs nothing; a branch's other way adjusts the count,
    // in line where control runs on to it. A checkpoint's check subtracts the steps of its way
    // round the loop (its entry potential is M less those) and tests the sign, which leaves
    // the count at the steps left less M, the checkpoint's potential: a loop whose ways all
    // lead back to its head pays one subtraction and one jump a pass.

    // Whether the conditional jump of the jumpleq at `jumpleq` takes its taken way (else the
    // not-taken one, the taken way being laid out next), as branch() lays the code out.
    bool jumps_taken_way(std::int64_t jumpleq) const {
        const std::int64_t next = next_laid_out(jumpleq);
        const std::int64_t fall = destination(jumpleq + 1).index;
        const std::int64_t taken = destination(at(jumpleq).opt_data).index;
        const bool falls_through = fall == next && inside(fall);
        return falls_through || taken != next || !inside(taken);
    }

    // The ways control can leave `index` by (none where the run ends there); a branch's taken
    // way first.
    std::vector<Way> ways_of(std::int64_t index) const {
        if (settles_[index] || stops(index))
            return {};
        const stack_successors next = successors_of(at(index));
        std::vector<Way> ways;
        if (next.operand)
            ways.push_back(way_of(index, true));
        if (next.next)
            ways.push_back(next.operand ? way_of(index, false) : Way{{index + 1, 0}, 1});
        return ways;
    }

    // False when some figure would not fit the code's immediates (the code is then not counted).
    bool choose_potentials() {
        const auto size = static_cast<std::size_t>(size_);
        checkpoint_.assign(size, false);
        checkpoint_[static_cast<std::size_t>(entry_)] = true;
        for (std::int64_t index = 0; index < size_; ++index) {
            if (!live_[index])
                continue;
            for (const Way& way : ways_of(index)) {
                if (inside(way.to.index) && way.to.index <= index)
                    checkpoint_[static_cast<std::size_t>(way.to.index)] = true;
            }
        }
        // The most steps from each instruction to a checkpoint or the end, over the ways
        // forward; and its potential as an offset from the entry potential of the checkpoint
        // its laid ways lead to (`toward`; size_ for none).
        std::vector<std::int64_t> most(size, 0);
        std::vector<std::int64_t> toward(size, size_);
        std::vector<std::int64_t> offset(size, 0);
        const auto onward = [&](const Way& way, std::int64_t& to, std::int64_t& steps) {
            to = size_;
            steps = way.steps;
            if (!inside(way.to.index))
                return;
            if (checkpoint_[static_cast<std::size_t>(way.to.index)]) {
                to = way.to.index;
            } else {
                to = toward[static_cast<std::size_t>(way.to.index)];
                steps += offset[static_cast<std::size_t>(way.to.index)];
            }
        };
        for (std::int64_t index = size_; index-- > 0;) {
            const auto at_index = static_cast<std::size_t>(index);
            if (!live_[at_index] || settles_[at_index])
                continue;
            most[at_index] = 1;  // a stop or a halt is a step too
            for (const Way& way : ways_of(index)) {
                const bool on = inside(way.to.index) && !checkpoint_[way.to.index];
                most[at_index] =
                    std::max(most[at_index],
                             way.steps + (on ? most[static_cast<std::size_t>(way.to.index)] : 0));
            }
            if (checkpoint_[at_index]) {
                offset[at_index] = most[at_index];
                continue;
            }
            // The way that gives the potential, and so needs nothing: a branch's way toward the
            // innermost loop (the latest checkpoint: its head), else the one its jump takes.
            std::vector<Way> ways = ways_of(index);
            if (ways.size() == 2 && !jumps_taken_way(index))
                std::swap(ways[0], ways[1]);
            for (const Way& way : ways) {
                std::int64_t to = 0;
                std::int64_t steps = 0;
                onward(way, to, steps);
                const auto rank = [&](std::int64_t checkpoint) {
                    return checkpoint == size_ ? std::int64_t{-1} : checkpoint;
                };
                if (&way == &ways[0] || rank(to) > rank(toward[at_index])) {
                    toward[at_index] = to;
                    offset[at_index] = steps;
                }
            }
        }
        // A checkpoint's way round its own loop sets its entry potential (a branch's way in
        // line first); a checkpoint that no loop of its own sets takes it from one whose way
        // leads there.
        entry_potential_.assign(size, 0);
        std::vector<bool> set(size, false);
        for (int pass = 0; pass < 2; ++pass) {
            for (std::int64_t index = 0; index < size_; ++index) {
                const auto at_index = static_cast<std::size_t>(index);
                if (!live_[at_index] || !checkpoint_[at_index] || settles_[at_index])
                    continue;
                std::vector<Way> ways = ways_of(index);
                if (ways.size() == 2 && jumps_taken_way(index))
                    std::swap(ways[0], ways[1]);
                for (const Way& way : ways) {
                    std::int64_t to = 0;
                    std::int64_t steps = 0;
                    onward(way, to, steps);
                    if (to == size_ || settles_[static_cast<std::size_t>(to)] ||
                        set[static_cast<std::size_t>(to)] || (pass == 0) != (to == index))
                        continue;
                    entry_potential_[static_cast<std::size_t>(to)] = most[at_index] - steps;
                    set[static_cast<std::size_t>(to)] = true;
                    break;
                }
            }
        }
        potential_.assign(size, 0);
        for (std::size_t index = 0; index < size; ++index) {
            const std::int64_t to = toward[index];
            potential_[index] =
                offset[index] + (to == size_ ? 0 : entry_potential_[static_cast<std::size_t>(to)]);
        }
        // Every figure the code holds is an immediate of 32 bits, and so is any difference of
        // two of them.
        constexpr std::int64_t bound = std::int64_t{1} << 29;
        for (std::size_t index = 0; index < size; ++index) {
            if (std::abs(potential_[index]) >= bound || std::abs(entry_potential_[index]) >= bound)
                return false;
        }
        return true;
    }

    // A checkpoint's check: fewer steps left than the most to the next checkpoint settles
    // there. A checkpoint with one way makes that way's adjustment here too.
    void check_steps(std::int64_t index, int depth) {
        const std::int64_t most = potential_[index];
        emitter_.count_steps(static_cast<int>(most - entry_potential_[index]),
                             static_cast<int>(most),
                             {static_cast<int>(index), JitEnd::settle, depth});
        const std::vector<Way> ways = ways_of(index);
        if (ways.size() == 1) {
            const int adjustment_needed = adjustment(index, ways[0]);
            if (adjustment_needed != 0)
                emitter_.refund_steps(adjustment_needed);
        }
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
        const bool falls_through = fall == next && inside(fall);
        if (!jumps_taken_way(jumpleq)) {
            emit_branch(JitEmitter::Branch{edge_to(jumpleq, false, after_depth), true});
            way_on(jumpleq, true, after_depth);
            return;
        }
        emit_branch(JitEmitter::Branch{edge_to(jumpleq, true, after_depth), false});
        const Label on = way_on(jumpleq, false, after_depth);
        if (!falls_through)
            emitter_.jump(on);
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
        if (counted_ && checkpoint_[index])
            check_steps(index, d);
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
            case I::Jump: emitter_.jump(label_for(way_of(index, true).to.index, d)); return;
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
