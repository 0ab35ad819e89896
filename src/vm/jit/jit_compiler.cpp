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
        choose_exact_tests(entry);
        if (counted_ && !choose_potentials())
            return std::nullopt;
        plan_copies();
        plan_truths();
        // A run of additions into one cell has no checkpoint inside (each is a target, which
        // ends the run), so counted code may sum them apart as well.
        plan_sums();
        if (counted_)
            plan_unrolling();
        mark_loop_heads();
        // Counted, the run enters its first checkpoint with the count as that checkpoint's
        // entry potential has it, through a label of its own past the labels of the program.
        const bool entry_adjusted = counted_ && entry_potential_[entry] != 0;
        const Label entry_label = entry_adjusted ? program_.size() : static_cast<Label>(entry);
        const CachedCells cached = choose_cached_cells();
        emitter_.begin(program_.size() + (entry_adjusted ? 1 : 0), static_cast<int>(entry_depth),
                       static_cast<std::size_t>(used_slots()), cached.cells, entry_label, counted_,
                       cached.every_cell);
        for (std::int64_t index = 0; index < size_; ++index) {
            if (live_[index] && !fused_[index] && !absorbed_[index] && !in_truth(index))
                emit(index);
        }
        emit_copies();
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
        translated.stack_limit = static_cast<std::size_t>(std::max(deepest_, truth_slots_));
        return translated;
    }

private:
    // Where control really goes when it arrives somewhere, and how many instructions it passes
    // over on the way.
    struct Destination {
        std::int64_t index;
        int skipped = 0;
    };

    // A way of a branch as counted code lays it out: where it arrives, and what the count
    // needs on the way. A way threaded past a loop's test makes that test's checkpoint check
    // (`check`, -1 for none) between `adjustment` (before) and `after` (once the check passed).
    struct CountedWay {
        std::int64_t index;  // the destination
        int adjustment = 0;  // added to the count
        std::int64_t check = -1;
        int after = 0;
        bool to_copy = false;  // to the copy that starts at `index`
        // The way back of an unrolled loop's pass: its check is the head's, for two passes,
        // and it goes on to the head's first pass (see "Unrolled passes").
        bool unrolled = false;
        bool plain() const { return adjustment == 0 && check < 0 && after == 0; }
    };

    // A branch's conditional way in counted code where the count needs more than a jump: what
    // CountedWay says, then on to the destination.
    struct Edge {
        Label label;
        CountedWay way;
        int depth;
    };

    // Sequences of the code generator that become one operation on cells.
    enum class Statement : unsigned char {
        none,
        with_constant,  // push a, load, push k, add|sub, push c, store: c = a op k
        with_cell,      // push a, load, push b, load, add|sub, push c, store: c = a op b
        cell_test,      // push a, load, push b, load, sub, jumpleq: branch on a - b
        test,           // push a, load, push k, sub, jumpleq: branch on a - k
        reverse_test,   // push k, push a, load, sub, jumpleq: branch on k - a
        copy,           // push a, load, push c, store: c = a
    };

    // A test statement's outcome, which holds for as long as its cells keep their values: a
    // way that reaches the same test again (a loop's test after a pass that did not write
    // what it tests) knows where it goes, whether or not the difference can wrap.
    struct TestFact {
        Statement kind = Statement::none;
        int a = 0;  // the test's cell (its first, for a test of two)
        int b = 0;  // its constant, or its second cell
        bool positive = false;
        bool operator==(const TestFact&) const = default;
        bool same_test(const TestFact& other) const {
            return kind == other.kind && a == other.a && b == other.b;
        }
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
    std::map<std::tuple<std::int64_t, int, int, std::int64_t, int, bool>, Edge> edges_;
    std::int64_t entry_ = 0;
    std::int64_t entry_depth_ = 0;
    // Counted code (see "Step counts" below): the checkpoints, each instruction's potential
    // (after the check, at a checkpoint) and each checkpoint's entry potential.
    std::vector<bool> checkpoint_;
    std::vector<std::int64_t> potential_;
    std::vector<std::int64_t> entry_potential_;

    // What a copy of a stretch of code does, once what it knows has been folded away.
    struct Action {
        enum class Kind : unsigned char {
            set_cell,     // memory[a] := b
            update_cell,  // memory[a] := memory[b] + or - (memory[c] when cell, else c)
            add_imm,      // slot a := slot a + b
            store_cell,   // memory[a] := slot b
            set_slot,     // slot a := b
            jump,         // on to the code laid out for `index`
            test,         // the test at `index`, both ways to their code
            rotated,      // the code from `index` to the branching sub before the jumpleq at
                          // `a`, laid out again, both ways to their code
            check,        // counted: the check of the checkpoint at `index`, reached `b` steps
                          // from the copy's start
        };
        Kind kind;
        int a = 0;
        int b = 0;
        int c = 0;
        bool cell = false;
        bool addition = true;
        std::int64_t index = 0;
        int depth = 0;
    };

    // A copy of the code from a truth value's push on, made where that value (and what the
    // copy learns from it) decides a test or folds into an operation: it lets each way of the
    // condition that made the value go on as if the value had been written as a constant.
    struct Copy {
        std::vector<Action> actions;
        std::int64_t start = 0;  // the push
        // Counted: the count on entering the copy is the steps left less this. The first way
        // there sets it, so that it enters with nothing to adjust.
        std::optional<std::int64_t> entry_potential;
        std::int64_t steps = 0;      // the reference's, from the push to where the copy goes on
        std::optional<Label> label;  // once some way goes to it
        // Counted: the copy's first check, made at its start for the whole way to that
        // checkpoint (its actions before it are straight, so a settle can show the state at
        // the push), -1 for none; and the label past it, where a way back that made the check
        // itself goes on.
        std::ptrdiff_t head_check = -1;
        std::optional<Label> body;
        // Counted, of a copy that loops on itself: its constants left out of the loop (see
        // drop_from_loop()), written on every way out of it instead.
        std::vector<Action> dropped;
        bool emitted = false;
    };
    std::map<std::int64_t, Copy> copies_;  // by the push they start at
    std::int64_t copy_slots_ = 0;          // the slots copies write
    std::vector<bool> exact_;       // a test (or a branching sub) whose difference never wraps
    std::vector<bool> loop_heads_;  // code that a way from code laid out after it goes to
    std::vector<bool> summed_;      // an assignment c = c + x whose x goes to the running sum
    std::vector<bool> sum_starts_;  // the first of them
    std::vector<int> sum_into_;     // after an assignment: the cell the sum is added to, or -1
    // Of a test's jumpleq, where its taken and its other way really go (-1: where the
    // bytecode says), when the test they arrive at is decided.
    std::vector<std::pair<std::int64_t, std::int64_t>> threaded_;
    std::vector<std::pair<bool, bool>> thread_through_taken_;  // the way of the test passed by
    // The outcomes known at a truth value's push, for its copy.
    std::map<std::int64_t, std::vector<TestFact>> tests_at_truth_;
    // Of a jumpleq's ways, those threaded past a test its outcome met before decides: the
    // way back they make to a loop's body is no loop head (its padding would be run by the
    // code that falls into the body).
    std::vector<std::pair<bool, bool>> threaded_by_test_;
    // Counted: the loops whose pass is laid out twice (see "Unrolled passes"), by head; the one
    // whose first pass is being laid out.
    struct Unrolled {
        std::int64_t head = 0;
        std::vector<std::int64_t> walk;            // the instructions a pass lays out, in order
        std::map<std::int64_t, bool> stays_taken;  // of each branch, the way the pass goes on by
        std::int64_t last = 0;                     // the branch whose way goes back to the head
        int round = 0;                             // the steps of a pass
        std::optional<Label> top;                  // the first pass, past the head's check
        int passed = 0;  // what the count is given once the head's check passed
    };
    std::map<std::int64_t, Unrolled> unrolled_;
    const Unrolled* cloning_ = nullptr;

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
        while (next < size_ && (!live_[next] || fused_[next] || absorbed_[next] || in_truth(next)))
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
        if (straight(index, 4) && pushes_address(index + 2) && is(index + 3, I::Store))
            return Statement::copy;
        return Statement::none;
    }

    static int statement_length(Statement statement) {
        switch (statement) {
            case Statement::with_constant: return 6;
            case Statement::with_cell: return 7;
            case Statement::cell_test: return 6;
            case Statement::test:
            case Statement::reverse_test: return 5;
            case Statement::copy: return 4;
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

    struct CachedCells {
        std::vector<int> cells;
        bool every_cell = false;  // every cell the code touches, and no computed address
    };

    // Whether some load or store the code lays out takes its address from the stack.
    bool computes_addresses() const {
        for (std::int64_t index = 0; index < size_; ++index) {
            if (!live_[index] || absorbed_[index] || fused_[index] || settles_[index] ||
                stops(index) || (!is(index, I::Load) && !is(index, I::Store)))
                continue;
            if (!takes_constant(index) && !known_bad_address(index))
                return true;
        }
        return false;
    }

    // Cells kept in registers: the constant addresses used most, a use inside a loop weighing
    // eight times one outside it; all of them, where they fit once the memory is read only at
    // the code's edges.
    CachedCells choose_cached_cells() const {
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
        const auto deepest = static_cast<std::size_t>(used_slots());
        CachedCells cached;
        // Counted code may give the count's register to a cell too (the back end then keeps the
        // count in memory), where the cells would not fit otherwise.
        cached.every_cell = ranked.size() <= emitter_.cached_cell_capacity(deepest, false, true) &&
                            !computes_addresses();
        std::size_t capacity = emitter_.cached_cell_capacity(deepest, counted_, cached.every_cell);
        if (counted_ && ranked.size() > capacity)
            capacity = emitter_.cached_cell_capacity(deepest, false, cached.every_cell);
        for (const auto& [weight, address] : ranked) {
            if (cached.cells.size() == capacity)
                break;
            cached.cells.push_back(address);
        }
        return cached;
    }

    // The stack slots the laid-out code can touch: those below the depth each instruction runs
    // at, and one more for an instruction that pushes a value of its own. A value folded into
    // its consumer, and the inner values of a sequence that became one operation, never take a
    // slot, so the registers of slots above these are free for cells.
    std::int64_t used_slots() const {
        std::int64_t used = std::max({entry_depth_, copy_slots_, truth_slots_});
        for (std::int64_t index = 0; index < size_; ++index) {
            if (!live_[index] || absorbed_[index] || fused_[index] || in_truth(index))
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

    // The way of the branch at `branch`, `taken` or not, in counted code. A way threaded past
    // a decided test pays that test's steps and, at a checkpoint, makes its check.
    CountedWay counted_way(std::int64_t branch, bool taken) {
        const Way way = way_of(branch, taken);
        if (const Unrolled* pass = unrolled_back(branch, taken)) {
            CountedWay back{pass->head, adjustment(branch, way), pass->head};
            back.unrolled = true;
            return back;
        }
        const std::int64_t onward = threaded(branch, taken);
        if (onward < 0) {
            Copy* copy = copy_at(branch, taken);
            if (copy == nullptr || !inside(way.to.index))
                return {way.to.index, adjustment(branch, way)};
            const std::int64_t arriving = potential_[branch] - way.steps;
            if (!copy->entry_potential)
                copy->entry_potential = arriving;
            CountedWay counted{way.to.index, static_cast<int>(arriving - *copy->entry_potential)};
            counted.to_copy = true;
            return counted;
        }
        const std::int64_t passed = way.to.index;  // the test decided on the way
        const bool decided_taken =
            taken ? thread_through_taken_[branch].first : thread_through_taken_[branch].second;
        const std::int64_t passed_branch = test_branch(passed);
        const Way on = way_of(passed_branch, decided_taken);
        const int before =
            static_cast<int>(potential_[branch] - way.steps - arrival_potential(passed));
        const int after = adjustment(passed_branch, on);
        if (!checkpoint_[passed])
            return {onward, before + after};
        // Past its check, the checkpoint's way on to the rest of its test (check_steps()).
        const int into_test = adjustment(passed, ways_of(passed).front());
        return {onward, before, passed, into_test + after};
    }

    // The label a conditional jump takes for `way`, arriving with `depth` values: its
    // destination's, or that of an edge that does what the count needs first.
    Label counted_label(const CountedWay& way, int depth) {
        if (way.plain() && way.to_copy)
            return copy_label(copies_.at(way.index));
        // A way out of the program needs its check (the steps to the end are the checkpoint's
        // to pay) and nothing else.
        if (way.plain() || (!inside(way.index) && way.check < 0))
            return label_for(way.index, depth);
        const auto key =
            std::make_tuple(way.index, way.adjustment, depth, way.check, way.after, way.to_copy);
        const auto found = edges_.find(key);
        if (found != edges_.end())
            return found->second.label;
        const Label label = emitter_.new_label();
        edges_.emplace(key, Edge{label, way, depth});
        return label;
    }

    // Goes `way` from here: what the count needs, then on, or on into the code laid out next
    // when that is where it goes.
    void counted_go(const CountedWay& way, int depth, std::int64_t next) {
        if (!inside(way.index) && way.check < 0) {
            emitter_.jump(label_for(way.index, depth));
            return;
        }
        if (way.unrolled) {
            Unrolled& pass = unrolled_.at(way.index);
            const HeadCheck head = unrolled_check(pass);
            // The way back may be laid out before the head (in a copy).
            if (!pass.top)
                pass.top = emitter_.new_label();
            emitter_.count_steps_then_jump(head.steps - way.adjustment, head.refund, head.settle,
                                           *pass.top);
            return;
        }
        if (way.check >= 0) {
            const std::int64_t checked = way.check;
            const JitExit settle{static_cast<int>(checked), JitEnd::settle, this->depth(checked)};
            const int steps =
                static_cast<int>(potential_[checked] - entry_potential_[checked]) - way.adjustment;
            const int refund = static_cast<int>(potential_[checked]);
            if (way.after == 0 || !inside(way.index)) {
                emitter_.count_steps_then_jump(steps, refund, settle, label_for(way.index, depth));
                return;
            }
            emitter_.count_steps(steps, refund, settle);
        } else if (way.adjustment != 0) {
            emitter_.refund_steps(way.adjustment);
        }
        if (way.after != 0)
            emitter_.refund_steps(way.after);
        if (way.to_copy) {
            Copy& copy = copies_.at(way.index);
            if (!copy.emitted) {
                copy_label(copy);
                emit_copy(copy);
            } else {
                emitter_.jump(copy_label(copy));
            }
            return;
        }
        if (way.index != next)
            emitter_.jump(label_for(way.index, depth));
    }

    Label copy_label(Copy& copy) {
        if (!copy.label)
            copy.label = emitter_.new_label();
        return *copy.label;
    }

    void emit_edges() {
        for (const auto& [key, edge] : edges_) {
            emitter_.bind(edge.label);
            counted_go(edge.way, edge.depth, -1);
        }
    }

    // ---- Ranges ------------------------------------------------------------------------------
    //
    // A test is the sign of a wrapped difference; where the values it subtracts are known to
    // lie in ranges whose difference cannot wrap, that sign is the answer of a plain signed
    // compare, which is one instruction. The ranges come from following the program with an
    // interval for each stack value and each cell at a constant address: constants, sums and
    // differences (the whole range as soon as one could wrap), and what a test's way says of
    // the cells it compares. A loop joins its ranges until they settle, and a range that keeps
    // growing there goes to its end at once. A store through a computed address may write any
    // cell, so it forgets them all.

    struct Range {
        std::int64_t low = std::numeric_limits<std::int32_t>::min();
        std::int64_t high = std::numeric_limits<std::int32_t>::max();
        bool operator==(const Range&) const = default;
        bool full() const { return *this == Range{}; }
    };

    // What a test's way knows of the difference of two cells: memory[a] - memory[b] lies in
    // `range`, until either is written.
    struct DifferenceFact {
        int a = 0;
        int b = 0;
        Range range;
        bool operator==(const DifferenceFact&) const = default;
    };

    struct RangeState {
        std::vector<Range> stack;
        std::map<int, Range> cells;  // a cell not here may hold anything
        std::optional<DifferenceFact> difference;
        std::vector<TestFact> tests;  // outcomes of tests whose cells are unchanged since
        bool operator==(const RangeState&) const = default;

        Range cell(int address) const {
            const auto found = cells.find(address);
            return found == cells.end() ? Range{} : found->second;
        }
        // `written` is false where a test narrows what it knows of the cell.
        void set_cell(int address, Range range, bool written = true) {
            if (difference && (difference->a == address || difference->b == address))
                difference.reset();
            if (written)
                forget_tests_of(tests, address);
            if (range.full())
                cells.erase(address);
            else
                cells[address] = range;
        }
    };

    static void forget_tests_of(std::vector<TestFact>& tests, int address) {
        std::erase_if(tests, [&](const TestFact& fact) {
            return fact.a == address || (fact.kind == Statement::cell_test && fact.b == address);
        });
    }

    // The test statement at `index`, with the outcome `positive`.
    TestFact test_fact(std::int64_t index, bool positive) const {
        const auto operand = [&](std::int64_t offset) { return at(index + offset).opt_data; };
        if (statement_[index] == Statement::reverse_test)
            return {Statement::reverse_test, operand(1), operand(0), positive};
        return {statement_[index], operand(0), operand(2), positive};
    }

    // The outcome `tests` know for the test statement at `index`.
    std::optional<bool> known_outcome(const std::vector<TestFact>& tests,
                                      std::int64_t index) const {
        const TestFact wanted = test_fact(index, false);
        for (const TestFact& fact : tests) {
            if (fact.same_test(wanted))
                return fact.positive;
        }
        return std::nullopt;
    }

    static constexpr std::size_t largest_ranged_program = 20000;
    static constexpr std::int64_t deepest_ranged_stack = 256;
    static constexpr int joins_before_widening = 4;
    static constexpr std::size_t most_test_facts = 16;

    static Range constant_range(std::int64_t value) { return {value, value}; }

    static bool fits(std::int64_t low, std::int64_t high) {
        return low >= std::numeric_limits<std::int32_t>::min() &&
               high <= std::numeric_limits<std::int32_t>::max();
    }

    static Range combine(Range a, Range b, bool addition) {
        const std::int64_t low = addition ? a.low + b.low : a.low - b.high;
        const std::int64_t high = addition ? a.high + b.high : a.high - b.low;
        return fits(low, high) ? Range{low, high} : Range{};
    }

    // Whether a - b never wraps for values in the ranges.
    static bool difference_exact(Range a, Range b) { return fits(a.low - b.high, a.high - b.low); }

    static Range hull(Range a, Range b) {
        return {std::min(a.low, b.low), std::max(a.high, b.high)};
    }

    static RangeState join(const RangeState& a, const RangeState& b) {
        RangeState joined;
        joined.stack.resize(std::min(a.stack.size(), b.stack.size()));
        for (std::size_t slot = 0; slot < joined.stack.size(); ++slot)
            joined.stack[slot] = hull(a.stack[slot], b.stack[slot]);
        for (const auto& [address, range] : a.cells) {
            const auto other = b.cells.find(address);
            if (other != b.cells.end())
                joined.set_cell(address, hull(range, other->second));
        }
        if (a.difference && b.difference && a.difference->a == b.difference->a &&
            a.difference->b == b.difference->b)
            joined.difference = DifferenceFact{a.difference->a, a.difference->b,
                                               hull(a.difference->range, b.difference->range)};
        for (const TestFact& fact : a.tests) {
            if (std::find(b.tests.begin(), b.tests.end(), fact) != b.tests.end())
                joined.tests.push_back(fact);
        }
        return joined;
    }

    // `grown` joined onto `old`: each bound that moved goes to its end, of the stack's values
    // and of the cells `varies` says the loop changes (a cell that only an outer loop changes
    // settles when that loop's test does, and keeps the range it has there).
    template <class Varies>
    static void widen(const RangeState& old, RangeState& grown, const Varies& varies) {
        const auto widen_range = [](Range before, Range& after) {
            if (after.low < before.low)
                after.low = Range{}.low;
            if (after.high > before.high)
                after.high = Range{}.high;
        };
        for (std::size_t slot = 0; slot < grown.stack.size() && slot < old.stack.size(); ++slot)
            widen_range(old.stack[slot], grown.stack[slot]);
        for (auto it = grown.cells.begin(); it != grown.cells.end();) {
            if (varies(it->first))
                widen_range(old.cell(it->first), it->second);
            it = it->second.full() ? grown.cells.erase(it) : std::next(it);
        }
    }

    // What the way of the test statement at `statement` says of its cells; false when that
    // way cannot be taken. Only an exact test says anything.
    static bool refine(RangeState& state, Statement kind, const I* code, bool taken) {
        const auto narrow = [&](int address, std::int64_t low, std::int64_t high) {
            Range range = state.cell(address);
            range.low = std::max(range.low, low);
            range.high = std::min(range.high, high);
            if (range.low > range.high)
                return false;
            state.set_cell(address, range, false);
            return true;
        };
        constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
        constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
        switch (kind) {
            case Statement::test: {  // a - k
                const int a = code[0].opt_data;
                const std::int64_t k = code[2].opt_data;
                if (!difference_exact(state.cell(a), constant_range(k)))
                    return true;
                return taken ? narrow(a, lowest, k) : narrow(a, k + 1, highest);
            }
            case Statement::reverse_test: {  // k - a
                const std::int64_t k = code[0].opt_data;
                const int a = code[1].opt_data;
                if (!difference_exact(constant_range(k), state.cell(a)))
                    return true;
                return taken ? narrow(a, k, highest) : narrow(a, lowest, k - 1);
            }
            case Statement::cell_test: {  // a - b
                const int a = code[0].opt_data;
                const int b = code[2].opt_data;
                const Range ra = state.cell(a);
                const Range rb = state.cell(b);
                if (!difference_exact(ra, rb))
                    return true;
                if (a == b)
                    return taken;
                if (taken)
                    return narrow(a, lowest, rb.high) && narrow(b, ra.low, highest);
                if (!narrow(a, rb.low + 1, highest) || !narrow(b, lowest, ra.high - 1))
                    return false;
                state.difference = DifferenceFact{
                    a, b, {std::max<std::int64_t>(1, ra.low - rb.high), ra.high - rb.low}};
                return true;
            }
            default: return true;
        }
    }

    // The statement whose test the jumpleq at `index` is, or none.
    Statement test_of(std::int64_t index) const {
        for (const std::int64_t length : {5, 6}) {
            const std::int64_t start = index - length + 1;
            if (start >= 0 && is_test(start) && test_branch(start) == index)
                return statement_[start];
        }
        return Statement::none;
    }

    // The range of the difference the test statement at `index` tests, or none when it may
    // wrap.
    std::optional<Range> tested_difference(std::int64_t index, const RangeState& state) const {
        const auto operand = [&](std::int64_t offset) { return at(index + offset).opt_data; };
        Range a;
        Range b;
        switch (statement_[index]) {
            case Statement::test:
                a = state.cell(operand(0));
                b = constant_range(operand(2));
                break;
            case Statement::reverse_test:
                a = constant_range(operand(0));
                b = state.cell(operand(1));
                break;
            case Statement::cell_test:
                a = state.cell(operand(0));
                b = state.cell(operand(2));
                break;
            default: return std::nullopt;
        }
        if (!difference_exact(a, b))
            return std::nullopt;
        return Range{a.low - b.high, a.high - b.low};
    }

    // A way of a test that arrives at another test which what the first way knows decides
    // (a loop's test after a pass that ends in a test of its counter) goes on to where the
    // second test goes. In counted code that way pays the second test's steps, and makes its
    // check where it is a loop's head.
    void choose_threads(const std::vector<std::optional<RangeState>>& states) {
        threaded_.assign(program_.size(), {-1, -1});
        thread_through_taken_.assign(program_.size(), {false, false});
        threaded_by_test_.assign(program_.size(), {false, false});
        for (std::int64_t index = 0; index < size_; ++index) {
            if (!states[index] || !is_test(index))
                continue;
            const std::int64_t jumpleq = test_branch(index);
            for (const bool taken : {true, false}) {
                RangeState state = *states[index];
                if (!refine(state, statement_[index], &program_[static_cast<std::size_t>(index)],
                            taken))
                    continue;
                const std::int64_t arrival =
                    taken ? std::int64_t{at(jumpleq).opt_data} : jumpleq + 1;
                const std::int64_t next = destination(arrival).index;
                if (!inside(next) || !is_test(next))
                    continue;
                if (!known_outcome(state.tests, index))
                    state.tests.push_back(test_fact(index, !taken));
                std::optional<bool> positive = known_outcome(state.tests, next);
                bool by_range = false;
                if (const std::optional<Range> difference = tested_difference(next, state);
                    difference && (difference->high <= 0 || difference->low > 0)) {
                    positive = difference->low > 0;
                    by_range = true;
                }
                if (!positive)
                    continue;
                if (!by_range)
                    (taken ? threaded_by_test_[jumpleq].first : threaded_by_test_[jumpleq].second) =
                        true;
                const std::int64_t next_branch = test_branch(next);
                const std::int64_t onward =
                    destination(*positive ? next_branch + 1
                                          : std::int64_t{at(next_branch).opt_data})
                        .index;
                (taken ? threaded_[jumpleq].first : threaded_[jumpleq].second) = onward;
                (taken ? thread_through_taken_[jumpleq].first
                       : thread_through_taken_[jumpleq].second) = !*positive;
            }
        }
    }

    void choose_exact_tests(std::int64_t entry) {
        exact_.assign(program_.size(), false);
        if (program_.size() > largest_ranged_program || deepest_ > deepest_ranged_stack)
            return;
        std::vector<std::optional<RangeState>> states(program_.size());
        std::vector<int> joins(program_.size(), 0);
        // The cells each loop (from a branch back to its target) may store into, by target;
        // any cell where it stores through a computed address.
        std::vector<std::int64_t> loop_end(program_.size(), -1);
        for (std::int64_t index = 0; index < size_; ++index) {
            const I& instruction = at(index);
            const stack_successors next = successors_of(instruction);
            if (!next.operand)
                continue;
            for (const std::int64_t arrival : {std::int64_t{instruction.opt_data}, index + 1}) {
                const std::int64_t target = destination(arrival).index;
                if (inside(target) && target <= index && (next.next || arrival != index + 1))
                    loop_end[target] = std::max(loop_end[target], index);
            }
        }
        std::map<std::int64_t, std::pair<bool, std::vector<int>>> stores;  // by loop target
        const auto varies_in_loop = [&](std::int64_t header, int address) {
            if (joins[header] > 64 * joins_before_widening)
                return true;  // whatever the loops, a range that keeps moving stops here
            auto found = stores.find(header);
            if (found == stores.end()) {
                std::pair<bool, std::vector<int>> written{false, {}};
                for (std::int64_t index = header + 1; index <= loop_end[header]; ++index) {
                    if (!is(index, I::Store))
                        continue;
                    if (is(index - 1, I::Push) && address_in_memory(at(index - 1).opt_data))
                        written.second.push_back(at(index - 1).opt_data);
                    else
                        written.first = true;
                }
                found = stores.emplace(header, std::move(written)).first;
            }
            const auto& [anywhere, cells] = found->second;
            return anywhere || std::find(cells.begin(), cells.end(), address) != cells.end();
        };
        std::vector<std::int64_t> work;
        const auto arrive = [&](std::int64_t index, RangeState&& state) {
            if (!inside(index))
                return;
            std::optional<RangeState>& known = states[index];
            if (!known) {
                known = std::move(state);
                work.push_back(index);
                return;
            }
            RangeState joined = join(*known, state);
            // Every cycle passes a loop's target, where growing ranges are cut short.
            if (loop_end[index] >= 0 && ++joins[index] > joins_before_widening)
                widen(*known, joined, [&](int address) { return varies_in_loop(index, address); });
            if (joined == *known)
                return;
            known = std::move(joined);
            work.push_back(index);
        };
        arrive(entry,
               RangeState{std::vector<Range>(static_cast<std::size_t>(entry_depth_)), {}, {}, {}});
        // Widening ends the walk; the budget (of values copied) only bounds the time it may
        // take, and a walk that runs out of it leaves every test as it was.
        std::int64_t budget = std::int64_t{1} << 23;
        while (!work.empty()) {
            const std::int64_t index = work.back();
            work.pop_back();
            if (stops(index) || settles_[index])
                continue;
            budget -= 1 + static_cast<std::int64_t>(states[index]->cells.size() +
                                                    states[index]->stack.size() +
                                                    states[index]->tests.size());
            if (budget < 0)
                return;
            RangeState state = *states[index];
            const I& instruction = at(index);
            auto& stack = state.stack;
            const std::size_t depth = stack.size();
            const StackmachineOpInfo* info = stackmachine_op_info(instruction.type);
            if (info == nullptr || static_cast<std::size_t>(info->pops) > depth) {
                // Passed over, or a copy, over or swap that finds too few values.
                const stack_successors next = successors_of(instruction);
                stack.resize(static_cast<std::size_t>(
                    step_at(instruction, static_cast<std::int64_t>(depth), stack_rule::machine)
                        .after));
                if (next.operand)
                    arrive(destination(instruction.opt_data).index, RangeState(state));
                if (next.next)
                    arrive(next.operand ? destination(index + 1).index : index + 1,
                           std::move(state));
                continue;
            }
            if (const auto& fact = state.difference;
                fact && statement_[index] == Statement::with_cell && is(index + 4, I::Sub) &&
                at(index).opt_data == fact->a && at(index + 2).opt_data == fact->b) {
                // The difference the test before just worked out.
                state.set_cell(at(index + 5).opt_data, fact->range);
                arrive(index + 7, std::move(state));
                continue;
            }
            switch (instruction.type) {
                case I::Push: stack.push_back(constant_range(instruction.opt_data)); break;
                case I::Copy:
                    if (depth >= 1)
                        stack.push_back(stack[depth - 1]);
                    break;
                case I::Over:
                    if (depth >= 2)
                        stack.push_back(stack[depth - 2]);
                    break;
                case I::Swap:
                    if (depth >= 2)
                        std::swap(stack[depth - 1], stack[depth - 2]);
                    break;
                case I::Drop: stack.pop_back(); break;
                case I::Add:
                case I::Sub:
                    stack[depth - 2] =
                        combine(stack[depth - 2], stack[depth - 1], instruction.type == I::Add);
                    stack.pop_back();
                    break;
                case I::Load: {
                    const Range address = stack[depth - 1];
                    const bool constant = address.low == address.high &&
                                          address_in_memory(static_cast<int>(address.low));
                    stack[depth - 1] =
                        constant ? state.cell(static_cast<int>(address.low)) : Range{};
                    break;
                }
                case I::Store: {
                    const Range address = stack[depth - 1];
                    if (address.low == address.high &&
                        address_in_memory(static_cast<int>(address.low)))
                        state.set_cell(static_cast<int>(address.low), stack[depth - 2]);
                    else {
                        state.cells.clear();
                        state.difference.reset();
                        state.tests.clear();
                    }
                    stack.resize(depth - 2);
                    break;
                }
                case I::Jumpleq: {
                    stack.pop_back();
                    const Statement kind = test_of(index);
                    const I* code = kind == Statement::none
                                        ? nullptr
                                        : &program_[static_cast<std::size_t>(
                                              index - statement_length(kind) + 1)];
                    // On to where the code laid out goes, past truth values it skips.
                    const auto way = [&](RangeState& way_state, bool way_taken) {
                        if (kind == Statement::none)
                            return true;
                        const std::int64_t start = index - statement_length(kind) + 1;
                        const std::optional<bool> known = known_outcome(way_state.tests, start);
                        if ((known && *known == way_taken) ||
                            !refine(way_state, kind, code, way_taken))
                            return false;
                        if (!known) {
                            if (way_state.tests.size() == most_test_facts)
                                way_state.tests.erase(way_state.tests.begin());
                            way_state.tests.push_back(test_fact(start, !way_taken));
                        }
                        return true;
                    };
                    RangeState taken = state;
                    if (way(taken, true))
                        arrive(destination(instruction.opt_data).index, std::move(taken));
                    if (way(state, false))
                        arrive(destination(index + 1).index, std::move(state));
                    continue;
                }
                case I::Jump:
                    arrive(destination(instruction.opt_data).index, std::move(state));
                    continue;
                case I::PrintInt: stack.pop_back(); break;
                case I::Halt: continue;
                default:
                    stack.resize(static_cast<std::size_t>(
                        step_at(instruction, static_cast<std::int64_t>(depth), stack_rule::machine)
                            .after));
                    break;
            }
            arrive(index + 1, std::move(state));
        }
        choose_threads(states);
        for (std::int64_t index = 0; index < size_; ++index) {
            if (states[index] && !states[index]->tests.empty() && truth_value(index))
                tests_at_truth_.emplace(index, states[index]->tests);
        }
        for (std::int64_t index = 0; index < size_; ++index) {
            if (!states[index])
                continue;
            const RangeState& state = *states[index];
            const auto operand = [&](std::int64_t offset) { return at(index + offset).opt_data; };
            switch (statement_[index]) {
                case Statement::test:
                    exact_[index] =
                        difference_exact(state.cell(operand(0)), constant_range(operand(2)));
                    break;
                case Statement::reverse_test:
                    exact_[index] =
                        difference_exact(constant_range(operand(0)), state.cell(operand(1)));
                    break;
                case Statement::cell_test:
                    exact_[index] =
                        difference_exact(state.cell(operand(0)), state.cell(operand(2)));
                    break;
                default:
                    // A sub that branches itself.
                    if (is(index, I::Sub) && index + 1 < size_ && fused_[index + 1] &&
                        state.stack.size() >= 2)
                        exact_[index] = difference_exact(state.stack[state.stack.size() - 2],
                                                         state.stack.back());
                    break;
            }
        }
    }

    // ---- Running sums --------------------------------------------------------------------------
    //
    // Straight code that adds one value after another into the same cell (c = c + a, then
    // c = c + b, ...) would make each addition wait for the one before, a chain that runs from
    // one pass of a loop into the next. Where two or more such assignments follow each other
    // with nothing between them that reads or writes c, their operands are summed apart and
    // the sum added to c once, after the last: the chain through c is one addition a pass.
    // Addition wraps, so the order does not change the result; nothing in between can stop
    // the run, and the sum reaches c before any code that could observe c.

    struct Assignment {
        int to = 0;
        int a = 0;
        bool cell = false;  // b is a cell, else a constant
        int b = 0;
        bool addition = true;
    };

    std::optional<Assignment> assignment_at(std::int64_t index) const {
        const auto operand = [&](std::int64_t offset) { return at(index + offset).opt_data; };
        switch (statement_[index]) {
            case Statement::with_constant:
                return Assignment{operand(4), operand(0), false, operand(2), is(index + 3, I::Add)};
            case Statement::with_cell:
                return Assignment{operand(5), operand(0), true, operand(2), is(index + 4, I::Add)};
            case Statement::copy: return Assignment{operand(2), operand(0), false, 0, true};
            default: return std::nullopt;
        }
    }

    static bool accumulates(const Assignment& assignment) {
        return assignment.to == assignment.a && !(assignment.cell && assignment.b == assignment.to);
    }

    static bool touches(const Assignment& assignment, int cell) {
        return assignment.to == cell || assignment.a == cell ||
               (assignment.cell && assignment.b == cell);
    }

    void plan_sums() {
        summed_.assign(program_.size(), false);
        sum_starts_.assign(program_.size(), false);
        sum_into_.assign(program_.size(), -1);
        std::vector<std::int64_t> run;  // assignments one after the other that nothing enters
        for (std::int64_t index = 0; index < size_; ++index) {
            const std::optional<Assignment> assignment =
                live_[index] && !settles_[index] ? assignment_at(index) : std::nullopt;
            const bool continues = !run.empty() && !target_[index] &&
                                   run.back() + statement_length(statement_[run.back()]) == index;
            if (!assignment || !continues) {
                plan_sum_run(run);
                run.clear();
            }
            if (assignment) {
                run.push_back(index);
                index += statement_length(statement_[index]) - 1;
            }
        }
        plan_sum_run(run);
    }

    // The cell of the run that the most assignments add into gets the running sum.
    void plan_sum_run(const std::vector<std::int64_t>& run) {
        std::size_t most = 0;
        int chosen = 0;
        for (const std::int64_t index : run) {
            const Assignment assignment = *assignment_at(index);
            if (!accumulates(assignment))
                continue;
            const std::size_t summed = sum_into(assignment.to, run, false);
            if (summed > most) {
                most = summed;
                chosen = assignment.to;
            }
        }
        if (most > 0)
            sum_into(chosen, run, true);
    }

    // How many of the run's assignments into `cell` a running sum takes (marking them when
    // `mark`): each stretch of two or more with nothing else touching the cell between.
    std::size_t sum_into(int cell, const std::vector<std::int64_t>& run, bool mark) {
        std::vector<std::int64_t> group;
        std::size_t summed = 0;
        std::int64_t previous_end = -1;
        const auto close = [&]() {
            if (group.size() >= 2) {
                summed += group.size();
                if (mark) {
                    for (const std::int64_t member : group)
                        summed_[member] = true;
                    sum_starts_[group.front()] = true;
                    sum_into_[previous_end] = cell;
                }
            }
            group.clear();
        };
        for (const std::int64_t index : run) {
            const Assignment assignment = *assignment_at(index);
            if (accumulates(assignment) && assignment.to == cell)
                group.push_back(index);
            else if (touches(assignment, cell))
                close();
            previous_end = index + statement_length(statement_[index]) - 1;
        }
        close();
        return summed;
    }

    // ---- Copies that know a value ----------------------------------------------------------
    //
    // A condition used as a value pushes 1 on one way and 0 on the other, and the two ways join
    // where the value is stored or added; a later test of the stored value then depends on it,
    // as does everything computed from it. Each push gets a copy of the code that follows it,
    // run with the value known: stores write the constant, operations fold it, tests it
    // decides go straight to their way, and the copy goes on to the common code once it knows
    // nothing more. Nothing in a copy can fault, print or touch the stack limit: it stops
    // before any such instruction and goes on in the common code, with the same state.
    // A copy that ends at a loop's test runs that test itself (the loop is rotated: its
    // test is at the bottom of the pass) rather than jumping back to it.

    static constexpr int longest_copy = 64;

    static int wrapped(std::int64_t value) {
        return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
    }

    bool is_test(std::int64_t index) const {
        const Statement kind = statement_[index];
        return kind == Statement::test || kind == Statement::reverse_test ||
               kind == Statement::cell_test;
    }

    // The jumpleq of the test statement at `index`.
    std::int64_t test_branch(std::int64_t index) const {
        return index + statement_length(statement_[index]) - 1;
    }

    // Where code laid out elsewhere may go on: the start of something emit() lays out.
    bool enterable(std::int64_t index) const {
        return !inside(index) || (live_[index] && !absorbed_[index] && !fused_[index]);
    }

    // The actions of the copy from `start`, or none when it decides no test (a copy that only
    // folds the value costs a jump back more than the common code).
    std::optional<std::vector<Action>> plan_copy(std::int64_t start, std::int64_t& steps) {
        using Kind = Action::Kind;
        std::vector<Action> actions;
        std::int64_t index = start;
        steps = 0;
        int base = depth(start);   // values in their slots
        std::vector<int> known;    // values above them, known
        int pending = 0;           // of those, pushed by the instructions just before index
        std::map<int, int> cells;  // cells known to hold a value
        bool gained = false;
        const auto cell_value = [&](int address) -> std::optional<int> {
            const auto found = cells.find(address);
            if (found == cells.end())
                return std::nullopt;
            return found->second;
        };
        // What the range walk knows of tests here, while the copy leaves their cells alone.
        std::vector<TestFact> tests;
        if (const auto found = tests_at_truth_.find(start); found != tests_at_truth_.end())
            tests = found->second;
        const auto update = [&](int to, int a, bool cell, int b, bool addition) {
            if (!(to == a && !cell && b == 0)) {
                actions.push_back({Kind::update_cell, to, a, b, cell, addition});
                forget_tests_of(tests, to);
            }
            cells.erase(to);
        };
        const auto set_cell = [&](int to, int value) {
            actions.push_back({Kind::set_cell, to, value});
            forget_tests_of(tests, to);
            cells[to] = value;
        };
        const auto follow = [&](std::int64_t jumpleq, int value) {
            const Destination to =
                destination(value <= 0 ? std::int64_t{at(jumpleq).opt_data} : jumpleq + 1);
            steps += jumpleq - index + 1 + to.skipped;
            index = to.index;
            pending = 0;
            gained = true;
        };
        const auto follow_known = [&](std::int64_t test) {
            const std::optional<bool> positive = known_outcome(tests, test);
            if (positive)
                follow(test_branch(test), *positive ? 1 : 0);
            return positive.has_value();
        };
        for (int step = 0; step < longest_copy && inside(index); ++step) {
            if (settles_[index] || stops(index) || (known.empty() && cells.empty() && step > 0))
                break;
            // Counted, a copy makes the check of a checkpoint it passes, where the stack holds
            // only values in their slots (a settle there shows them as the reference has them).
            if (counted_ && step > 0 && checkpoint_[index]) {
                if (!known.empty())
                    break;
                actions.push_back(
                    {Kind::check, 0, static_cast<int>(steps), 0, false, true, index, base});
            }
            const auto operand = [&](std::int64_t offset) { return at(index + offset).opt_data; };
            const Statement kind = absorbed_[index] ? Statement::none : statement_[index];
            if (kind != Statement::none && !known.empty())
                break;
            switch (kind) {
                case Statement::with_constant: {
                    const auto a = cell_value(operand(0));
                    const bool addition = is(index + 3, I::Add);
                    if (a)
                        set_cell(operand(4), wrapped(addition ? std::int64_t{*a} + operand(2)
                                                              : std::int64_t{*a} - operand(2)));
                    else
                        update(operand(4), operand(0), false, operand(2), addition);
                    index += 6;
                    steps += 6;
                    continue;
                }
                case Statement::with_cell: {
                    const auto a = cell_value(operand(0));
                    const auto b = cell_value(operand(2));
                    const bool addition = is(index + 4, I::Add);
                    if (a && b)
                        set_cell(operand(5),
                                 wrapped(addition ? std::int64_t{*a} + *b : std::int64_t{*a} - *b));
                    else if (b)
                        update(operand(5), operand(0), false, *b, addition);
                    else if (a && addition)
                        update(operand(5), operand(2), false, *a, true);
                    else if (a)
                        break;
                    else
                        update(operand(5), operand(0), true, operand(2), addition);
                    index += 7;
                    steps += 7;
                    continue;
                }
                case Statement::copy: {
                    if (const auto a = cell_value(operand(0)))
                        set_cell(operand(2), *a);
                    else
                        update(operand(2), operand(0), false, 0, true);
                    index += 4;
                    steps += 4;
                    continue;
                }
                case Statement::test:
                    if (const auto a = cell_value(operand(0))) {
                        follow(index + 4, wrapped(std::int64_t{*a} - operand(2)));
                        continue;
                    }
                    if (follow_known(index))
                        continue;
                    break;
                case Statement::reverse_test:
                    if (const auto a = cell_value(operand(1))) {
                        follow(index + 4, wrapped(std::int64_t{operand(0)} - *a));
                        continue;
                    }
                    if (follow_known(index))
                        continue;
                    break;
                case Statement::cell_test: {
                    const auto a = cell_value(operand(0));
                    const auto b = cell_value(operand(2));
                    if (a && b) {
                        follow(index + 5, wrapped(std::int64_t{*a} - *b));
                        continue;
                    }
                    if (follow_known(index))
                        continue;
                    break;
                }
                case Statement::none: {
                    const I& instruction = at(index);
                    bool handled = true;
                    switch (instruction.type) {
                        case I::Push:
                            known.push_back(instruction.opt_data);
                            ++pending;
                            ++index;
                            ++steps;
                            continue;
                        case I::Load: {
                            const auto value = known.empty() || !address_in_memory(known.back())
                                                   ? std::nullopt
                                                   : cell_value(known.back());
                            handled = value.has_value();
                            if (handled)
                                known.back() = *value;
                            break;
                        }
                        case I::Store:
                            handled = !known.empty() && address_in_memory(known.back()) &&
                                      (known.size() >= 2 || base >= 1);
                            if (!handled)
                                break;
                            if (known.size() >= 2) {
                                set_cell(known.back(), known[known.size() - 2]);
                                known.resize(known.size() - 2);
                            } else {
                                actions.push_back({Kind::store_cell, known.back(), base - 1});
                                forget_tests_of(tests, known.back());
                                cells.erase(known.back());
                                known.pop_back();
                                --base;
                            }
                            break;
                        case I::Add:
                        case I::Sub: {
                            const bool addition = instruction.type == I::Add;
                            handled = !known.empty() && (known.size() >= 2 || base >= 1);
                            if (!handled)
                                break;
                            const int right = known.back();
                            known.pop_back();
                            if (!known.empty()) {
                                known.back() =
                                    wrapped(addition ? std::int64_t{known.back()} + right
                                                     : std::int64_t{known.back()} - right);
                            } else if (right != 0) {
                                actions.push_back(
                                    {Kind::add_imm, base - 1,
                                     addition ? right : wrapped(-std::int64_t{right})});
                            }
                            break;
                        }
                        case I::Jumpleq:
                            handled = !known.empty();
                            if (handled) {
                                const int value = known.back();
                                known.pop_back();
                                follow(index, value);
                                continue;
                            }
                            break;
                        case I::Jump: {
                            const Destination to = destination(instruction.opt_data);
                            steps += 1 + to.skipped;
                            index = to.index;
                            pending = 0;
                            continue;
                        }
                        default: handled = false; break;
                    }
                    if (!handled)
                        break;
                    pending = 0;
                    ++index;
                    ++steps;
                    continue;
                }
            }
            break;
        }
        // The pushes just before the end are left to the common code.
        index -= pending;
        steps -= pending;
        known.resize(known.size() - static_cast<std::size_t>(pending));
        // A copy that ends at a checkpoint leaves its check to the code it goes on to.
        if (!actions.empty() && actions.back().kind == Kind::check && actions.back().index == index)
            actions.pop_back();
        if (!gained || !enterable(index))
            return std::nullopt;
        // Counted, a check on the way on may settle and show memory as it is.
        if (!counted_) {
            const std::vector<bool> dead = dead_sets(actions, index);
            std::size_t kept = 0;
            for (std::size_t position = 0; position < actions.size(); ++position) {
                if (!dead[position])
                    actions[kept++] = actions[position];
            }
            actions.resize(kept);
        }
        for (std::size_t slot = 0; slot < known.size(); ++slot)
            actions.push_back({Kind::set_slot, base + static_cast<int>(slot), known[slot]});
        const int end_depth = base + static_cast<int>(known.size());
        if (inside(index) && known.empty() && is_test(index)) {
            actions.push_back({Kind::test, 0, 0, 0, false, true, index, end_depth});
        } else if (const std::int64_t branch =
                       known.empty() && !(counted_ && inside(index) && checkpoint_[index])
                           ? rotated_branch(index)
                           : -1;
                   branch >= 0) {
            actions.push_back(
                {Kind::rotated, static_cast<int>(branch), 0, 0, false, true, index, end_depth});
        } else {
            actions.push_back({Kind::jump, 0, 0, 0, false, true, index, end_depth});
        }
        return actions;
    }

    // A copy's constant written into a cell that every way on from where the copy ends writes
    // again before anything reads it (a truth value kept only for the next pass, say) is left
    // out: the copy has folded it already.
    // Which of the actions are such constants.
    std::vector<bool> dead_sets(const std::vector<Action>& actions, std::int64_t end) const {
        using Kind = Action::Kind;
        std::vector<bool> dead(actions.size(), false);
        for (std::size_t position = 0; position < actions.size(); ++position) {
            const Action& action = actions[position];
            bool read_later = false;
            for (std::size_t later = position + 1; later < actions.size(); ++later) {
                const Action& other = actions[later];
                read_later |= other.kind == Kind::update_cell &&
                              (other.b == action.a || (other.cell && other.c == action.a));
            }
            dead[position] =
                action.kind == Kind::set_cell && !read_later && written_before_read(end, action.a);
        }
        return dead;
    }

    // Whether every way the bytecode can go from `start` stores into `cell` before it reads
    // it, prints, stops or leaves the program (where memory is seen), within a few dozen
    // instructions.
    bool written_before_read(std::int64_t start, int cell) const {
        // A load folded into the add or sub at `start` is laid out there: that reads its cell.
        if (start > 0 && inside(start) && operand_load_[start - 1] && cell_for(start) == cell)
            return false;
        constexpr int most_steps = 48;
        std::vector<std::int64_t> work{start};
        std::vector<std::int64_t> seen;  // reached with no constant pushed just before
        int steps = 0;
        while (!work.empty()) {
            std::int64_t index = work.back();
            work.pop_back();
            std::optional<int> pushed;  // the constant the instruction before pushed
            for (bool written = false; !written;) {
                if (!inside(index) || ++steps > most_steps || settles_[index] || stops(index))
                    return false;
                if (!pushed) {
                    if (std::find(seen.begin(), seen.end(), index) != seen.end())
                        break;  // this way goes on as one already followed
                    seen.push_back(index);
                }
                const I& instruction = at(index);
                const std::optional<int> address = pushed;
                pushed.reset();
                switch (instruction.type) {
                    case I::Push: pushed = instruction.opt_data; break;
                    case I::Load:
                        if (!address || !address_in_memory(*address) || *address == cell)
                            return false;
                        break;
                    case I::Store:
                        if (!address || !address_in_memory(*address))
                            return false;
                        written = *address == cell;
                        break;
                    case I::Jump: index = instruction.opt_data - 1; break;
                    case I::Jumpleq: work.push_back(instruction.opt_data); break;
                    case I::Copy:
                    case I::Over:
                    case I::Drop:
                    case I::Swap:
                    case I::Add:
                    case I::Sub:
                    case I::JumpTarget: break;
                    default: return false;  // a print, a halt: memory may be seen
                }
                ++index;
            }
        }
        return true;
    }

    // A push of 0 or 1 (a truth value) that some way goes to.
    bool truth_value(std::int64_t index) const {
        return inside(index) && live_[index] && !absorbed_[index] && is(index, I::Push) &&
               (at(index).opt_data == 0 || at(index).opt_data == 1);
    }

    void plan_copies() {
        const auto consider = [&](std::int64_t arrival) {
            if (!inside(arrival))
                return;
            const std::int64_t start = destination(arrival).index;
            if (!truth_value(start) || copies_.count(start) != 0)
                return;
            if (counted_ && checkpoint_[start])
                return;
            std::int64_t steps = 0;
            if (auto actions = plan_copy(start, steps)) {
                const auto check =
                    std::find_if(actions->begin(), actions->end(),
                                 [](const Action& a) { return a.kind == Action::Kind::check; });
                copies_[start].head_check = check == actions->end() ? -1 : check - actions->begin();
                copies_[start].actions = std::move(*actions);
                copies_[start].steps = steps;
                copies_[start].start = start;
            }
        };
        for (std::int64_t index = 0; index < size_; ++index) {
            if (!live_[index] || stops(index) || settles_[index])
                continue;
            const I& instruction = at(index);
            if (instruction.type == I::Jumpleq) {
                consider(instruction.opt_data);
                consider(index + 1);
            } else if (instruction.type == I::Jump) {
                consider(instruction.opt_data);
            }
        }
        // Where copies go on, the common code needs its label; a loop test a copy runs itself
        // has both its ways as labels already.
        for (const auto& [start, copy] : copies_) {
            const Action& last = copy.actions.back();
            if (last.kind == Action::Kind::jump && inside(last.index))
                target_[last.index] = true;
            for (const Action& action : copy.actions) {
                if (action.kind == Action::Kind::set_slot)
                    copy_slots_ = std::max(copy_slots_, std::int64_t{action.a} + 1);
            }
        }
    }

    void mark_loop_heads() {
        loop_heads_.assign(program_.size(), false);
        const auto head = [&](std::int64_t to, std::int64_t from) {
            if (inside(to) && to <= from)
                loop_heads_[to] = true;
        };
        for (std::int64_t index = 0; index < size_; ++index) {
            if (!live_[index] || stops(index) || settles_[index])
                continue;
            const stack_successors next = successors_of(at(index));
            if (!next.operand)
                continue;
            const auto by_test = [&](bool taken) {
                return !threaded_by_test_.empty() && threaded(index, taken) >= 0 &&
                       (taken ? threaded_by_test_[index].first : threaded_by_test_[index].second);
            };
            if (!by_test(true))
                head(way_index(index, true), index);
            if (next.next && !by_test(false))
                head(way_index(index, false), index);
        }
        // Copies are laid out after the code they go on to, or where a branch before it is.
        for (const auto& [start, copy] : copies_) {
            const Action& last = copy.actions.back();
            if (last.kind == Action::Kind::jump) {
                head(last.index, size_);
            } else if (last.kind == Action::Kind::rotated) {
                head(way_index(last.a, false), size_);
                head(way_index(last.a, true), size_);
            } else {
                head(way_index(test_branch(last.index), false), size_);
                head(way_index(test_branch(last.index), true), size_);
            }
        }
    }

    // The label of the way from `branch` (taken or not) arriving with `depth` values: a copy's
    // when its destination has one.
    Label way_label(std::int64_t branch, bool taken, int depth) {
        if (counted_)
            return counted_label(counted_way(branch, taken), depth);
        if (Copy* copy = copy_at(branch, taken))
            return copy_label(*copy);
        if (const std::int64_t onward = threaded(branch, taken); onward >= 0)
            return label_for(onward, depth);
        return label_for(way_index(branch, taken), depth);
    }

    Copy* copy_at(std::int64_t branch, bool taken) {
        if (copies_.empty() || threaded(branch, taken) >= 0)
            return nullptr;
        const std::int64_t arrival = taken ? std::int64_t{at(branch).opt_data} : branch + 1;
        if (!inside(arrival))
            return nullptr;
        const auto found = copies_.find(destination(arrival).index);
        return found == copies_.end() ? nullptr : &found->second;
    }

    std::int64_t threaded(std::int64_t branch, bool taken) const {
        if (threaded_.empty())
            return -1;
        return taken ? threaded_[branch].first : threaded_[branch].second;
    }

    // Where a way of the branch goes in the code laid out.
    std::int64_t way_index(std::int64_t branch, bool taken) const {
        const std::int64_t onward = threaded(branch, taken);
        if (onward >= 0)
            return onward;
        return destination(taken ? std::int64_t{at(branch).opt_data} : branch + 1).index;
    }

    // Lays the copy out here, once.
    void emit_copy(Copy& copy) {
        using Kind = Action::Kind;
        copy.emitted = true;
        // A copy that branches back to itself is a loop of its own.
        const bool loops = copy.actions.back().kind == Kind::rotated;
        if (loops && copy.head_check < 0)
            emitter_.align_loop_head();
        emitter_.bind(*copy.label);
        // Counted, the count is the steps left less `base`, once `done` of the copy's steps
        // are taken, plus those taken since.
        std::int64_t base = counted_ ? copy.entry_potential.value_or(potential_[copy.start]) : 0;
        std::int64_t done = 0;
        if (copy.head_check >= 0) {
            const HeadCheck head = head_check(copy);
            emitter_.count_steps(head.steps, head.refund, head.settle);
            copy.body = emitter_.new_label();
            if (loops)
                emitter_.align_loop_head();
            emitter_.bind(*copy.body);
        }
        const auto needed = [&](std::int64_t index, std::int64_t steps) {
            if (!counted_ || !inside(index))
                return 0;
            return static_cast<int>(base - (steps - done) - arrival_potential(index));
        };
        const auto settle = [&](std::int64_t index) {
            if (const int adjustment = needed(index, copy.steps); adjustment != 0)
                emitter_.refund_steps(adjustment);
        };
        const std::vector<bool> dropped = drop_from_loop(copy);
        for (std::size_t position = 0; position < copy.actions.size(); ++position) {
            const Action& action = copy.actions[position];
            if (dropped[position]) {
                copy.dropped.push_back(action);
                continue;
            }
            switch (action.kind) {
                case Kind::set_cell: emitter_.set_cell(action.a, action.b); break;
                case Kind::update_cell:
                    emitter_.update_cell(action.a, action.b, action.cell, action.c,
                                         action.addition);
                    break;
                case Kind::add_imm: emitter_.add_imm(action.a, action.b); break;
                case Kind::store_cell: emitter_.store_cell(action.a, action.b); break;
                case Kind::set_slot: emitter_.set(action.a, action.b); break;
                case Kind::jump:
                    settle(action.index);
                    emitter_.jump(label_for(action.index, action.depth));
                    break;
                case Kind::test:
                    if (counted_ && checkpoint_[action.index])
                        check_steps(action.index, depth(action.index),
                                    needed(action.index, copy.steps));
                    else
                        settle(action.index);
                    emit_rotated_test(action.index);
                    break;
                case Kind::rotated:
                    settle(action.index);
                    emit_rotated_stretch(action.index, action.a, &copy);
                    break;
                case Kind::check: {
                    const bool at_head = &action == &copy.actions[copy.head_check];
                    const int refunded = at_head ? check_passed(action.index)
                                                 : check_steps(action.index, action.depth,
                                                               needed(action.index, action.b));
                    base = potential_[action.index] - refunded;
                    done = action.b;
                    break;
                }
            }
        }
    }

    // Goes `way` (a label from way_label()): lays its copy out here when it has one not laid
    // out yet, else jumps.
    void go(std::int64_t branch, bool taken, int depth) {
        if (counted_) {
            counted_go(counted_way(branch, taken), depth, -1);
            return;
        }
        const Label label = way_label(branch, taken, depth);
        if (Copy* copy = copy_at(branch, taken); copy != nullptr && !copy->emitted) {
            emit_copy(*copy);
            return;
        }
        emitter_.jump(label);
    }

    // Counted, a copy that loops on itself through its head check, and makes no other check,
    // may leave out of the loop the constants no way on reads before writing them: the ways
    // out of the loop, and its check where that settles, write them instead.
    std::vector<bool> drop_from_loop(const Copy& copy) const {
        const Action& last = copy.actions.back();
        const auto checks =
            std::count_if(copy.actions.begin(), copy.actions.end(),
                          [](const Action& a) { return a.kind == Action::Kind::check; });
        const auto to_itself = [&](bool taken) {
            const std::int64_t arrival = taken ? std::int64_t{at(last.a).opt_data} : last.a + 1;
            return threaded(last.a, taken) < 0 && inside(arrival) &&
                   destination(arrival).index == copy.start;
        };
        if (!counted_ || last.kind != Action::Kind::rotated || copy.head_check < 0 || checks != 1 ||
            !(to_itself(true) || to_itself(false)))
            return std::vector<bool>(copy.actions.size(), false);
        return dead_sets(copy.actions, last.index);
    }

    void write_dropped(const Copy& copy) {
        for (const Action& action : copy.dropped)
            emitter_.set_cell(action.a, action.b);
    }

    // The check a copy makes at its start: what it takes from the count as the copy is
    // entered (the steps left less its entry potential), what it gives back when it settles.
    struct HeadCheck {
        int steps;
        int refund;
        JitExit settle;
    };
    HeadCheck head_check(const Copy& copy) const {
        const Action& check = copy.actions[static_cast<std::size_t>(copy.head_check)];
        const std::int64_t entry = copy.entry_potential.value_or(potential_[copy.start]);
        // Enough steps for the way to the checkpoint and for the most the checkpoint allows.
        const std::int64_t most = potential_[check.index] + check.b;
        return {static_cast<int>(most - entry),
                static_cast<int>(most),
                {static_cast<int>(copy.start), JitEnd::settle, depth(copy.start)}};
    }

    // Laying a copy out may send a way to another one.
    void emit_copies() {
        for (bool more = true; more;) {
            more = false;
            for (auto& [start, copy] : copies_) {
                if (copy.label && !copy.emitted) {
                    emit_copy(copy);
                    more = true;
                }
            }
        }
    }

    // The test statement at `index`, laid out again where a pass of its loop ends: on to the
    // loop's body when it holds, else out.
    void emit_rotated_test(std::int64_t index) {
        const std::int64_t jumpleq = test_branch(index);
        const int d = depth(index);
        emit_test(index, JitEmitter::Branch{way_label(jumpleq, false, d), true});
        go(jumpleq, true, d);
    }

    // Where a copy goes on at a loop's head that is no test statement but a short straight
    // stretch of stack code ending in a sub that branches (a truth value's comparison, say),
    // the jumpleq of that sub: the copy then lays the stretch out again and branches back
    // itself, so that a pass of the loop takes one branch rather than a jump and a branch.
    // -1 where the stretch is anything else.
    std::int64_t rotated_branch(std::int64_t start) const {
        constexpr int longest_stretch = 16;
        for (std::int64_t index = start; index < start + longest_stretch && index + 1 < size_;
             ++index) {
            if (!live_[index] || absorbed_[index] || settles_[index] || stops(index) ||
                statement_[index] != Statement::none || in_truth(index) ||
                (index != start && target_[index]))
                return -1;
            switch (at(index).type) {
                case I::Sub:
                    if (fused_[index + 1])
                        return index + 1;
                    break;
                case I::Load:
                    if (!takes_constant(index))
                        return -1;  // a computed address may fault
                    break;
                case I::Push:
                case I::Add:
                case I::Copy:
                case I::Over:
                case I::Swap: break;
                default: return -1;
            }
        }
        return -1;
    }

    // Counted, in `copy`, a way back to the copy itself makes the copy's head check in line
    // and goes on past it, so that the pass ends in the check's own branch.
    void emit_rotated_stretch(std::int64_t start, std::int64_t jumpleq, Copy* copy) {
        for (std::int64_t index = start; index + 1 < jumpleq; ++index)
            emit_code(index);
        const std::int64_t sub = jumpleq - 1;
        const int d = depth(sub);
        const auto emit_branch = [&](const JitEmitter::Branch& way) {
            if (takes_constant(sub))
                emitter_.branch_if_difference_imm_not_positive(d - 2, constant_for(sub), way);
            else if (takes_cell(sub))
                emitter_.branch_if_difference_cell_not_positive(d - 2, cell_for(sub), way);
            else
                emitter_.branch_if_difference_not_positive(d - 2, d - 1, way);
        };
        if (counted_ && copy != nullptr && copy->head_check >= 0) {
            for (const bool self_taken : {false, true}) {
                if (copy_at(jumpleq, self_taken) != copy)
                    continue;
                const CountedWay back = counted_way(jumpleq, self_taken);
                const CountedWay other = counted_way(jumpleq, !self_taken);
                const HeadCheck head = head_check(*copy);
                if (copy->dropped.empty()) {
                    emit_branch({counted_label(other, d - 2), self_taken, exact_[sub]});
                    emitter_.count_steps_then_jump(head.steps - back.adjustment, head.refund,
                                                   head.settle, *copy->body);
                    return;
                }
                const Label out = emitter_.new_label();
                emit_branch({out, self_taken, exact_[sub]});
                emitter_.take_steps_then_jump(head.steps - back.adjustment, *copy->body);
                write_dropped(*copy);
                emitter_.refund_steps(head.refund);
                emitter_.exit(head.settle);
                emitter_.bind(out);
                write_dropped(*copy);
                counted_go(other, d - 2, -1);
                return;
            }
        }
        emit_branch({way_label(jumpleq, false, d - 2), true, exact_[sub]});
        go(jumpleq, true, d - 2);
    }

    void emit_test(std::int64_t index, JitEmitter::Branch to) {
        to.exact = exact_[index];
        const auto operand = [&](std::int64_t offset) { return at(index + offset).opt_data; };
        switch (statement_[index]) {
            case Statement::test:
                emitter_.branch_if_cell_difference_not_positive(operand(0), operand(2), to);
                break;
            case Statement::cell_test:
                emitter_.branch_if_cells_difference_not_positive(operand(0), operand(2), to);
                break;
            case Statement::reverse_test:
                emitter_.branch_if_constant_minus_cell_not_positive(operand(0), operand(1), to);
                break;
            default: break;
        }
    }

    // ---- Truth values without branches ------------------------------------------------------
    //
    // A condition used as a number (n = n + (a < b or c == d)) is a web of tests whose ways end
    // at a push of 1 and a push of 0 that meet where the value is used. Laid out as branches,
    // every test that its operands do not settle costs a misprediction now and then, and a
    // whole condition costs several; worked out as a value, each test is a compare and a
    // conditional move, and only the code after the join branches again. Where a copy knows
    // the value (it decides a later test) the copies do better, and such webs are left to them.
    //
    // The web's tests are taken from the last to the first, each choosing between the values of
    // its two ways (a constant at a push, a slot holding another test's value), so that the
    // first test's value is the condition's, in the slot the push would have written. Nothing
    // in a web can fault or stop: its tests read constant cells and the pushes pass no limit.

    struct TruthTest {
        std::int64_t index;  // the test statement
        int slot;            // where its value goes
        JitEmitter::Difference difference;
        JitEmitter::Choice positive;
        JitEmitter::Choice otherwise;
        // Counted: added to a test's value slot before the choice (see count_truth_steps()).
        int raise_slot = -1;
        int raise = 0;
        // Counted, an equality folded into an order: `positive` when a > b, `less` when a < b
        // and `otherwise` when they are equal.
        bool ordered = false;
        JitEmitter::Choice less{};
    };

    struct Truth {
        std::vector<TruthTest> tests;  // in the order they are worked out
        std::int64_t join;             // where both pushes go on
        int depth;                     // of the join
    };

    static constexpr std::size_t largest_truth = 12;  // tests
    static constexpr int most_truth_slots = 4;        // values held at once

    std::map<std::int64_t, Truth> truths_;  // by the first test
    std::vector<bool> in_truth_;            // a web's test or push other than its first test
    std::int64_t truth_slots_ = 0;          // the slots webs write

    bool in_truth(std::int64_t index) const { return !in_truth_.empty() && in_truth_[index]; }

    void plan_truths() {
        if (counted_)
            mark_laid_out_by_copies();
        in_truth_.assign(program_.size(), false);
        std::vector<bool> covered(program_.size(), false);
        for (std::int64_t index = 0; index < size_; ++index) {
            if (!live_[index] || !is_test(index) || covered[index])
                continue;
            std::vector<std::int64_t> members;
            if (auto truth = plan_truth(index, members)) {
                for (const std::int64_t member : members) {
                    covered[member] = true;
                    if (member != index)
                        in_truth_[member] = true;
                }
                truths_.emplace(index, std::move(*truth));
            }
        }
        entries_ = {};
    }

    // The web of tests from `first`, or none where its ways go anywhere but to tests of the web
    // and to truth-value pushes that meet, or where code outside it enters it past its first
    // test. `members` gets its tests and pushes.
    std::optional<Truth> plan_truth(std::int64_t first, std::vector<std::int64_t>& members) {
        const int d = depth(first);
        std::vector<std::int64_t> tests;
        std::vector<std::int64_t> pushes;
        std::int64_t join = -1;
        std::vector<std::int64_t> work{first};
        const auto member = [&](const std::vector<std::int64_t>& list, std::int64_t index) {
            return std::find(list.begin(), list.end(), index) != list.end();
        };
        while (!work.empty()) {
            const std::int64_t test = work.back();
            work.pop_back();
            if (member(tests, test))
                continue;
            tests.push_back(test);
            if (tests.size() > largest_truth)
                return std::nullopt;
            const std::int64_t branch = test_branch(test);
            for (const bool taken : {true, false}) {
                if (copy_at(branch, taken) != nullptr || (counted_ && threaded(branch, taken) >= 0))
                    return std::nullopt;
                const std::int64_t to = way_index(branch, taken);
                if (!inside(to) || to <= test || settles_[to] || depth(to) != d)
                    return std::nullopt;
                if (is_test(to) && live_[to]) {
                    work.push_back(to);
                    continue;
                }
                if (!truth_value(to) || statement_[to] != Statement::none || !inside(to + 1) ||
                    copies_.count(to) != 0)
                    return std::nullopt;
                const std::int64_t onward =
                    is(to + 1, I::Jump) ? destination(at(to + 1).opt_data).index : to + 1;
                if ((join >= 0 && onward != join) || !inside(onward))
                    return std::nullopt;
                join = onward;
                if (!member(pushes, to))
                    pushes.push_back(to);
                if (is(to + 1, I::Jump) && !member(pushes, to + 1))
                    pushes.push_back(to + 1);  // the push's way on, laid out for it alone
            }
        }
        // The join is entered from elsewhere already (a push folded into it would be lost), and
        // it is laid out.
        if (join < 0 || !target_[join] || !live_[join] || absorbed_[join] || fused_[join] ||
            in_truth(join) || depth(join) != d + 1 || member(tests, join))
            return std::nullopt;
        members = tests;
        members.insert(members.end(), pushes.begin(), pushes.end());
        if (entered_elsewhere(first, members))
            return std::nullopt;
        // Counted, the web's code takes the count from its first test's to the join's: a check
        // at the join, or a copy that lays a member out again, would need it on the way.
        if (counted_ && (checkpoint_[join] ||
                         std::any_of(members.begin(), members.end(), [&](std::int64_t index) {
                             return laid_out_by_copy_[static_cast<std::size_t>(index)];
                         })))
            return std::nullopt;
        return allot_truth_slots(tests, join, d);
    }

    // Counted: the code a copy lays out again (a test it makes, or a rotated stretch), marked
    // once for all the webs from the ends of each stretch.
    std::vector<bool> laid_out_by_copy_;

    void mark_laid_out_by_copies() {
        std::vector<std::int64_t> open(program_.size() + 1, 0);
        for (const auto& [start, copy] : copies_) {
            for (const Action& action : copy.actions) {
                const bool test = action.kind == Action::Kind::test;
                if ((!test && action.kind != Action::Kind::rotated) || !inside(action.index))
                    continue;
                const std::int64_t last =
                    test ? action.index : std::min<std::int64_t>(action.a, size_ - 1);
                if (last < action.index)
                    continue;
                ++open[static_cast<std::size_t>(action.index)];
                --open[static_cast<std::size_t>(last + 1)];
            }
        }
        laid_out_by_copy_.assign(program_.size(), false);
        std::int64_t depth = 0;
        for (std::size_t index = 0; index < program_.size(); ++index) {
            depth += open[index];
            laid_out_by_copy_[index] = depth > 0;
        }
    }

    // The ways the laid-out code of `index` may take (every one, and more), to `way`.
    template <class Way>
    void for_each_way(std::int64_t index, const Way& way) const {
        const auto test_ways = [&](std::int64_t test) {
            const std::int64_t branch = test_branch(test);
            way(way_index(branch, true));
            way(way_index(branch, false));
        };
        if (!live_[index] || absorbed_[index])
            return;
        if (is_test(index)) {
            test_ways(index);
            return;
        }
        if (statement_[index] != Statement::none) {
            way(index + statement_length(statement_[index]));
            return;
        }
        const I& instruction = at(index);
        const stack_successors next = successors_of(instruction);
        if (!next.operand) {
            if (next.next)
                way(index + 1);
            return;
        }
        const std::int64_t to = destination(instruction.opt_data).index;
        way(to);
        way(way_index(index, true));
        if (next.next)
            way(way_index(index, false));
        if (inside(to) && is_test(to))
            test_ways(to);
    }

    // How many ways of all the code (and of the copies, and the run's entry) may arrive at
    // each instruction, as for_each_way() counts them.
    std::vector<std::uint32_t> entries_;

    void count_entries() {
        entries_.assign(program_.size(), 0);
        const auto count = [&](std::int64_t to) {
            if (inside(to))
                ++entries_[static_cast<std::size_t>(to)];
        };
        count(entry_);
        for (std::int64_t index = 0; index < size_; ++index)
            for_each_way(index, count);
        for (const auto& [start, copy] : copies_) {
            const Action& last = copy.actions.back();
            count(last.index);
            if (last.kind == Action::Kind::rotated) {
                count(way_index(last.a, true));
                count(way_index(last.a, false));
            } else if (inside(last.index) && is_test(last.index)) {
                count(way_index(test_branch(last.index), true));
                count(way_index(test_branch(last.index), false));
            }
        }
    }

    // Whether code outside the web (or a copy) may arrive at one of its members other than
    // the first test: whether the web's own ways are not all the ways that arrive there.
    bool entered_elsewhere(std::int64_t first, const std::vector<std::int64_t>& members) {
        if (entries_.empty())
            count_entries();
        std::map<std::int64_t, std::uint32_t> inner;  // ways from the web, by member
        for (const std::int64_t index : members)
            inner[index] = 0;
        for (const std::int64_t index : members) {
            for_each_way(index, [&](std::int64_t to) {
                if (const auto found = inner.find(to); found != inner.end())
                    ++found->second;
            });
        }
        for (const auto& [index, ways] : inner) {
            if (index != first && entries_[static_cast<std::size_t>(index)] != ways)
                return true;
        }
        return false;
    }

    // A test of the web as worked out: what it compares and where its ways go (a test of the
    // web or a push).
    struct TruthNode {
        JitEmitter::Difference difference;
        std::int64_t positive;
        std::int64_t otherwise;
        // Counted, an equality folded into an order of its operands: the second test, whose
        // way to `positive` (a less than b) takes steps of its own.
        std::int64_t second = -1;
    };

    // How many tests of the web choose each place (a test or a push) by one of their ways.
    static std::map<std::int64_t, int> choosers(const std::map<std::int64_t, TruthNode>& nodes) {
        std::map<std::int64_t, int> uses;
        for (const auto& [index, node] : nodes) {
            ++uses[node.positive];
            ++uses[node.otherwise];
        }
        return uses;
    }

    // The code generator's == and its not: a - b positive goes one way, else b - a positive
    // goes the same way, else another. Where neither difference can wrap, that is one compare
    // of whether a and b differ; the second test is folded into the first.
    void fold_equalities(std::map<std::int64_t, TruthNode>& nodes) const {
        const std::map<std::int64_t, int> uses = choosers(nodes);
        for (auto& [index, node] : nodes) {
            const auto second = nodes.find(node.otherwise);
            if (second == nodes.end() || uses.at(node.otherwise) != 1)
                continue;
            const JitEmitter::Difference& a = node.difference;
            const JitEmitter::Difference& b = second->second.difference;
            const bool swapped = a.b_is_cell ? (b.b_is_cell && b.a == a.b && b.b == a.a)
                                             : (!b.b_is_cell && b.a == a.a && b.b == a.b &&
                                                b.constant_first != a.constant_first);
            if (!swapped || !a.exact || !b.exact || a.unequal || b.unequal ||
                second->second.positive != node.positive)
                continue;
            // Counted, the way to `positive` through the second test takes more steps: the
            // order of the operands chooses between the two, which takes a constant there.
            if (counted_) {
                if (nodes.count(node.positive) != 0)
                    continue;
                node.second = second->first;
            } else {
                node.difference.unequal = true;
            }
            node.otherwise = second->second.otherwise;
            nodes.erase(second);
        }
    }

    // Each test's slot, from the last test to the first: a value's slot is free again once the
    // earliest test that chooses it is worked out, and the first test's value lands at depth
    // `d`, where the pushes put theirs.
    std::optional<Truth> allot_truth_slots(const std::vector<std::int64_t>& tests,
                                           std::int64_t join, int d) {
        std::map<std::int64_t, TruthNode> nodes;
        for (const std::int64_t test : tests) {
            const std::int64_t branch = test_branch(test);
            nodes[test] = {difference_of(test), way_index(branch, false), way_index(branch, true)};
        }
        fold_equalities(nodes);
        std::map<std::int64_t, std::int64_t> last_use;  // by test: the earliest test choosing it
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
            for (const std::int64_t to : {it->second.positive, it->second.otherwise}) {
                if (nodes.count(to) != 0)
                    last_use[to] = it->first;  // tests go from the last to the first
            }
        }
        Truth truth{{}, join, d + 1};
        std::map<std::int64_t, int> slot_of;
        std::vector<bool> busy(most_truth_slots, false);
        const auto choice = [&](std::int64_t to) {
            if (nodes.count(to) != 0)
                return JitEmitter::Choice{true, slot_of.at(to)};
            return JitEmitter::Choice{false, at(to).opt_data};
        };
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
            const auto& [test, node] = *it;
            TruthTest worked{test, 0, node.difference, choice(node.positive),
                             choice(node.otherwise)};
            worked.ordered = node.second >= 0;
            worked.less = worked.positive;
            for (const std::int64_t to : {node.positive, node.otherwise}) {
                if (nodes.count(to) != 0 && last_use.at(to) == test)
                    busy[static_cast<std::size_t>(slot_of.at(to) - d)] = false;
            }
            const auto free = std::find(busy.begin(), busy.end(), false);
            if (free == busy.end())
                return std::nullopt;
            *free = true;
            worked.slot = d + static_cast<int>(free - busy.begin());
            slot_of[test] = worked.slot;
            truth.tests.push_back(worked);
        }
        if (counted_ && !count_truth_steps(truth, nodes, last_use))
            return std::nullopt;
        for (const TruthTest& test : truth.tests)
            truth_slots_ = std::max(truth_slots_, std::int64_t{test.slot} + 1);
        return truth;
    }

    // Counted, a web's code takes from the count what the ways of the path it takes need
    // together, at the join, without a branch: each slot holds its truth value plus twice the
    // adjustments from its test to the join, less an offset of the test's own, so that a test
    // chooses a slot of another as it is. Each choice of a push is a constant; where the two
    // ways of a test lead to tests whose offsets differ, the slot of one that no other test
    // chooses is raised to match first. The join then takes the steps from the first test's
    // slot and leaves its truth value there.
    bool count_truth_steps(Truth& truth, const std::map<std::int64_t, TruthNode>& nodes,
                           const std::map<std::int64_t, std::int64_t>& last_use) {
        constexpr std::int64_t largest_adjustment = std::int64_t{1} << 26;
        const std::map<std::int64_t, int> uses = choosers(nodes);
        std::map<std::int64_t, std::int64_t> offset;  // by test
        std::int64_t total = 0;
        for (TruthTest& test : truth.tests) {  // from the last test to the first
            const TruthNode& node = nodes.at(test.index);
            const std::int64_t branch = test_branch(test.index);
            struct Side {
                std::int64_t to;
                std::int64_t adjustment;
                JitEmitter::Choice* choice;
            };
            std::vector<Side> sides{
                {node.positive, adjustment(branch, way_of(branch, false)), &test.positive},
                {node.otherwise, adjustment(branch, way_of(branch, true)), &test.otherwise}};
            if (node.second >= 0) {
                // Equal or less goes through the second test first.
                const std::int64_t second = test_branch(node.second);
                const std::int64_t into = sides[1].adjustment;
                sides[1].adjustment = into + adjustment(second, way_of(second, true));
                sides.push_back(
                    {node.positive, into + adjustment(second, way_of(second, false)), &test.less});
            }
            // A test's own offset is that of a test it chooses, one that others choose too
            // where there is one, so that the raise goes to the slot only this test reads.
            const auto alone = [&](std::int64_t to) {
                return uses.at(to) == 1 && last_use.at(to) == test.index;
            };
            std::optional<std::int64_t> own;
            for (const Side& side : sides) {
                total += std::abs(side.adjustment);
                if (nodes.count(side.to) != 0 && (!own || !alone(side.to)))
                    own = offset.at(side.to) - side.adjustment;
            }
            if (total > largest_adjustment)
                return false;
            const std::int64_t mine = own.value_or(0);
            offset[test.index] = mine;
            for (const Side& side : sides) {
                if (nodes.count(side.to) == 0) {
                    side.choice->value += 2 * static_cast<int>(side.adjustment + mine);
                    continue;
                }
                const std::int64_t raise = mine - (offset.at(side.to) - side.adjustment);
                if (raise == 0)
                    continue;
                if (!alone(side.to) || test.raise_slot >= 0)
                    return false;
                test.raise_slot = side.choice->value;
                test.raise = 2 * static_cast<int>(raise);
            }
        }
        // Every value comes from a constant choice: shifting them all takes the first test's
        // offset off at once.
        const int shift = -2 * static_cast<int>(offset.at(truth.tests.back().index));
        for (TruthTest& test : truth.tests) {
            for (JitEmitter::Choice* choice : {&test.positive, &test.otherwise, &test.less}) {
                if (!choice->is_slot)
                    choice->value += shift;
            }
        }
        return true;
    }

    JitEmitter::Difference difference_of(std::int64_t test) const {
        const auto operand = [&](std::int64_t offset) { return at(test + offset).opt_data; };
        JitEmitter::Difference difference;
        difference.exact = exact_[test];
        switch (statement_[test]) {
            case Statement::test:
                difference.a = operand(0);
                difference.b = operand(2);
                break;
            case Statement::cell_test:
                difference.a = operand(0);
                difference.b_is_cell = true;
                difference.b = operand(2);
                break;
            default:  // reverse_test: k - a
                difference.a = operand(1);
                difference.b = operand(0);
                difference.constant_first = true;
                break;
        }
        return difference;
    }

    void emit_truth(const Truth& truth) {
        for (const TruthTest& test : truth.tests) {
            if (test.raise_slot >= 0)
                emitter_.add_imm(test.raise_slot, test.raise);
            if (test.ordered)
                emitter_.select_by_order(test.slot, test.difference, test.positive, test.less,
                                         test.otherwise);
            else
                emitter_.select(test.slot, test.difference, test.positive, test.otherwise);
        }
        if (counted_)
            emitter_.take_truth_steps(truth.tests.back().slot);
        if (next_laid_out(truth.tests.back().index) != truth.join)
            emitter_.jump(label_for(truth.join, truth.depth));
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

    // ---- Unrolled passes ------------------------------------------------------------------------
    //
    // A loop's pass in counted code pays its check and a branch for it, on top of its own
    // branches: where the pass is short, that is a third of its work or more. An innermost loop
    // whose pass runs straight from its head back to it, leaving only by branches, has its pass
    // laid out twice: the head's check takes the steps of two passes (and asks for enough left
    // for one more pass than the head would), the first pass is a copy that goes out by its
    // branches with the second pass's steps given back, and runs on into the second, the code
    // as laid out, whose way back makes the head's check for the next two and branches back to
    // the first. A pass that leaves by a branch has taken no more steps than the head allowed.

    static constexpr int longest_unrolled_pass = 24;

    // Where the way of `branch` is the way back of an unrolled loop's pass, that loop.
    const Unrolled* unrolled_back(std::int64_t branch, bool taken) const {
        if (unrolled_.empty() || cloning_ != nullptr)
            return nullptr;
        const std::int64_t head = way_of(branch, taken).to.index;
        const auto found = unrolled_.find(head);
        if (found == unrolled_.end() || found->second.last != branch ||
            found->second.stays_taken.at(branch) != taken)
            return nullptr;
        return &found->second;
    }

    void plan_unrolling() {
        for (std::int64_t index = 0; index < size_; ++index) {
            if (live_[index] && checkpoint_[index] && !settles_[index] && index != entry_) {
                if (std::optional<Unrolled> pass = plan_pass(index))
                    unrolled_.emplace(index, std::move(*pass));
            }
        }
    }

    // The pass from `head` back to it, or none where it is not one straight run of the kinds
    // of code a copy of it can lay out.
    std::optional<Unrolled> plan_pass(std::int64_t head) {
        Unrolled pass;
        pass.head = head;
        std::int64_t index = head;
        std::int64_t steps = 0;
        for (int step = 0; step < longest_unrolled_pass; ++step) {
            if (!inside(index) || !live_[index] || absorbed_[index] || settles_[index] ||
                stops(index) || in_truth(index) || truths_.count(index) != 0 ||
                (index != head && checkpoint_[index]) || (!summed_.empty() && summed_[index]))
                return std::nullopt;
            const Statement kind = statement_[index];
            std::int64_t jumpleq = -1;
            if (kind != Statement::none && !is_test(index)) {
                const std::int64_t length = statement_length(kind);
                if (!sum_into_.empty() && sum_into_[index + length - 1] >= 0)
                    return std::nullopt;
                pass.walk.push_back(index);
                steps += length;
                index += length;
                continue;
            }
            if (is_test(index)) {
                jumpleq = test_branch(index);
                steps += statement_length(kind) - 1;
            } else {
                const I& instruction = at(index);
                switch (instruction.type) {
                    case I::Push:
                    case I::Add: break;
                    case I::Load:
                    case I::Store:
                        if (!takes_constant(index))
                            return std::nullopt;  // a computed address may fault
                        break;
                    case I::Sub:
                        if (index + 1 < size_ && fused_[index + 1]) {
                            jumpleq = index + 1;
                            steps += 1;
                        }
                        break;
                    case I::Jumpleq: jumpleq = index; break;
                    default: return std::nullopt;
                }
                if (jumpleq < 0) {
                    pass.walk.push_back(index);
                    steps += 1;
                    ++index;
                    continue;
                }
            }
            pass.walk.push_back(index);
            if (threaded(jumpleq, true) >= 0 || threaded(jumpleq, false) >= 0)
                return std::nullopt;
            const Way taken = way_of(jumpleq, true);
            const Way not_taken = way_of(jumpleq, false);
            const bool back_taken = taken.to.index == head;
            if (back_taken || not_taken.to.index == head) {
                if (back_taken && not_taken.to.index == head)
                    return std::nullopt;
                const Way& back = back_taken ? taken : not_taken;
                pass.stays_taken[jumpleq] = back_taken;
                pass.last = jumpleq;
                steps += back.steps;
                pass.round = static_cast<int>(steps);
                constexpr std::int64_t bound = std::int64_t{1} << 28;
                if (std::abs(potential_[head]) + steps >= bound)
                    return std::nullopt;
                return pass;
            }
            // On by the way that falls through; the other leaves the pass.
            if (copy_at(jumpleq, false) != nullptr)
                return std::nullopt;
            pass.stays_taken[jumpleq] = false;
            steps += not_taken.steps;
            index = not_taken.to.index;
        }
        return std::nullopt;
    }

    // The head's check for two passes: what it takes from the count on arriving at the head,
    // what it gives back when it settles there.
    HeadCheck unrolled_check(const Unrolled& pass) const {
        const std::int64_t most = potential_[pass.head] + pass.round;
        return {static_cast<int>(most - entry_potential_[pass.head]),
                static_cast<int>(most),
                {static_cast<int>(pass.head), JitEnd::settle, depth(pass.head)}};
    }

    void emit_unrolled_head(Unrolled& pass) {
        const HeadCheck head = unrolled_check(pass);
        emitter_.count_steps(head.steps, head.refund, head.settle);
        if (!pass.top)
            pass.top = emitter_.new_label();
        emitter_.align_loop_head();
        emitter_.bind(*pass.top);
        pass.passed = check_passed(pass.head);
        cloning_ = &pass;
        for (const std::int64_t index : pass.walk)
            emit_code(index);
        cloning_ = nullptr;
    }

    // A branch of the first pass: out with the second pass's steps given back, or on.
    template <class EmitBranch>
    void clone_branch(std::int64_t jumpleq, int after_depth, const EmitBranch& emit_branch) {
        const Unrolled& pass = *cloning_;
        const bool stays_taken = pass.stays_taken.at(jumpleq);
        CountedWay out = counted_way(jumpleq, !stays_taken);
        if (inside(out.index))
            out.adjustment += pass.round;
        emit_branch(JitEmitter::Branch{counted_label(out, after_depth), stays_taken});
        int on = adjustment(jumpleq, way_of(jumpleq, stays_taken));
        // Back at the head, the count is as its check and what follows it leave it, for the
        // second pass.
        if (jumpleq == pass.last)
            on += pass.round -
                  static_cast<int>(potential_[pass.head] - entry_potential_[pass.head]) +
                  pass.passed;
        if (on != 0)
            emitter_.refund_steps(on);
    }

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
    // `before` is an adjustment the way there makes first, folded into the check's subtraction.
    // Returns what the check adds to the count once it passed.
    int check_steps(std::int64_t index, int depth, int before = 0) {
        const std::int64_t most = potential_[index];
        emitter_.count_steps(static_cast<int>(most - entry_potential_[index]) - before,
                             static_cast<int>(most),
                             {static_cast<int>(index), JitEnd::settle, depth});
        return check_passed(index);
    }

    // What follows a checkpoint's check once it passed; returns what it adds to the count.
    int check_passed(std::int64_t index) {
        const std::vector<Way> ways = ways_of(index);
        if (ways.size() == 1) {
            const int adjustment_needed = adjustment(index, ways[0]);
            if (adjustment_needed != 0)
                emitter_.refund_steps(adjustment_needed);
            return adjustment_needed;
        }
        return 0;
    }

    // The jumpleq at `jumpleq`, leaving `after_depth` values, by `emit_branch` (which writes the
    // test and a branch to where it is told): a branch on its taken way, then on to its
    // not-taken way unless the code laid out next is where that way goes. When the code laid
    // out next is where the taken way goes instead, the branch is turned round and goes the
    // not-taken way, and nothing else is needed.
    template <class EmitBranch>
    void branch(std::int64_t jumpleq, int after_depth, const EmitBranch& emit_branch) {
        if (cloning_ != nullptr) {
            clone_branch(jumpleq, after_depth, emit_branch);
            return;
        }
        const std::int64_t next = next_laid_out(jumpleq);
        const std::int64_t fall = way_index(jumpleq, false);
        if (counted_) {
            // A way that makes a checkpoint's check is a loop's way round: it is laid in line,
            // so that the pass ends in the check's own branch back.
            const CountedWay taken = counted_way(jumpleq, true);
            const CountedWay not_taken = counted_way(jumpleq, false);
            const auto runs_on = [&](const CountedWay& way) {
                return way.index == next && inside(way.index) && way.check < 0;
            };
            const bool inverted = (taken.check >= 0) != (not_taken.check >= 0)
                                      ? taken.check >= 0
                                      : !runs_on(not_taken) && runs_on(taken);
            if (inverted) {
                emit_branch(JitEmitter::Branch{counted_label(not_taken, after_depth), true});
                counted_go(taken, after_depth, next);
            } else {
                emit_branch(JitEmitter::Branch{counted_label(taken, after_depth), false});
                counted_go(not_taken, after_depth, next);
            }
            return;
        }
        // Uncounted, a way may go to a copy, or past a test it decides.
        const bool falls_through =
            fall == next && inside(fall) && copy_at(jumpleq, false) == nullptr;
        const std::int64_t taken = way_index(jumpleq, true);
        if (!falls_through && taken == next && inside(taken) && copy_at(jumpleq, true) == nullptr) {
            emit_branch(JitEmitter::Branch{way_label(jumpleq, false, after_depth), true});
            return;
        }
        emit_branch(JitEmitter::Branch{way_label(jumpleq, true, after_depth), false});
        if (!falls_through)
            go(jumpleq, false, after_depth);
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
        if (!summed_.empty() && summed_[index]) {
            const Assignment assignment = *assignment_at(index);
            emitter_.accumulate(sum_starts_[index], assignment.cell, assignment.b,
                                assignment.addition);
        } else {
            emit_assignment_or_test(index, d, operand);
            if (is_test(index))
                return;
        }
        const std::int64_t length = statement_length(statement_[index]);
        if (!sum_into_.empty() && sum_into_[index + length - 1] >= 0)
            emitter_.add_sum(sum_into_[index + length - 1]);
        const std::int64_t after = index + length;
        if (after == size_)
            exit(size_, JitEnd::ran_out, d);
    }

    template <class Operand>
    void emit_assignment_or_test(std::int64_t index, int d, const Operand& operand) {
        switch (statement_[index]) {
            case Statement::with_constant:
                emitter_.update_cell(operand(index + 4), operand(index), false, operand(index + 2),
                                     is(index + 3, I::Add));
                break;
            case Statement::with_cell:
                emitter_.update_cell(operand(index + 5), operand(index), true, operand(index + 2),
                                     is(index + 4, I::Add));
                break;
            case Statement::copy:
                emitter_.update_cell(operand(index + 2), operand(index), false, 0, true);
                break;
            case Statement::test:
            case Statement::cell_test:
            case Statement::reverse_test:
                branch(test_branch(index), d,
                       [&](const JitEmitter::Branch& to) { emit_test(index, to); });
                return;
            case Statement::none: break;
        }
    }

    void emit(std::int64_t index) {
        if (target_[index]) {
            if (loop_heads_[index])
                emitter_.align_loop_head();
            emitter_.bind(static_cast<Label>(index));
        }
        emit_code(index);
    }

    // What emit() lays out for `index`, past its label.
    void emit_code(std::int64_t index) {
        const I& instruction = at(index);
        const int d = depth(index);
        if (settles_[index]) {
            exit(index, JitEnd::settle, d);
            return;
        }
        if (counted_ && checkpoint_[index] && cloning_ == nullptr) {
            if (const auto found = unrolled_.find(index); found != unrolled_.end())
                emit_unrolled_head(found->second);
            else
                check_steps(index, d);
        }
        if (const auto found = truths_.find(index); found != truths_.end()) {
            emit_truth(found->second);
            return;
        }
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
                    branch(index + 1, d - 2, [&](JitEmitter::Branch to) {
                        to.exact = exact_[index];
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
            case I::Jump: {
                // A pass of a loop that ends in a jump back to its test runs the test here
                // (counted, after the check of its head).
                const std::int64_t to = destination(instruction.opt_data).index;
                if (inside(to) && to <= index && is_test(to) && copy_at(index, true) == nullptr) {
                    if (counted_)
                        check_steps(to, depth(to), adjustment(index, way_of(index, true)));
                    emit_rotated_test(to);
                    return;
                }
                if (counted_) {
                    emitter_.jump(label_for(way_of(index, true).to.index, d));
                    return;
                }
                go(index, true, d);
                return;
            }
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
