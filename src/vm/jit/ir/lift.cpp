/*
 * Turns bytecode into SSA blocks by running it on value ids: copies, drops and swaps only move ids
 * about, while arithmetic and memory accesses add values. After lift has checked the stack depths,
 * Lifter marks where blocks begin, chooses the cells to keep as values, makes the blocks with
 * their edges and lifts them in reverse postorder. A block starts from the states its predecessors
 * ended with; where one is not lifted yet, phis stand in and are filled at the end. The edge scan
 * and the lifting must agree on where a block ends.
 */
#include "vm/jit/ir/lift.h"

#include <cstdint>
#include <unordered_map>

#include "vm/common/memory_block.h"
#include "vm/stackmachine/stack_flow.h"

namespace vmlab {

namespace {

using I = StackmachineInstruction;

// The state lifting keeps for each block: blocks times variables values at most, so that a
// program of many blocks over a deep stack or many cells is declined (or keeps its cells in
// memory) rather than made quadratic.
constexpr std::size_t most_state = std::size_t{1} << 24;

// A target equal to the size is outside: going on past the last instruction leaves the program.
bool inside(std::int64_t target, std::size_t size) {
    return target >= 0 && static_cast<std::size_t>(target) < size;
}

// Serves one call of run: its members build up from step to step and the finished function is
// moved out. The program and the flow are held by reference and must outlive it.
class Lifter {
public:
    Lifter(const std::vector<I>& program, const stack_flow& flow, const LiftOptions& options)
        : program_(program), flow_(flow), options_(options), size_(program.size()) {}

    std::optional<IrFunction> run(int entry, std::size_t entry_depth) {
        find_leaders(entry);
        decide_cells();
        make_blocks(entry);
        // The product bounds the ids kept as end states, with the entry and leaving blocks
        // counted. With 100 slots, 300 cells and 50,000 blocks it is 20,000,000, over the limit of
        // 16,777,216; giving up the cells brings it to 5,000,000 and lifting goes on. With no
        // cells to give up, the function is declined.
        const std::size_t variables = static_cast<std::size_t>(flow_.deepest) + promoted_.size();
        if (variables * f_.blocks.size() > most_state) {
            if (promoted_.empty())
                return std::nullopt;
            // Both are cleared together: cell_index_ holds positions in the cell lists, so an
            // entry left behind would index a list that is now empty.
            promoted_.clear();
            cell_index_.clear();
            if (static_cast<std::size_t>(flow_.deepest) * f_.blocks.size() > most_state)
                return std::nullopt;
        }
        f_.counted = options_.counted;
        f_.deepest = static_cast<std::size_t>(flow_.deepest);
        end_stack_.resize(f_.blocks.size());
        end_cells_.resize(f_.blocks.size());
        done_.assign(f_.blocks.size(), 0);
        eager_.assign(f_.blocks.size(), 0);
        // Taken once, from the edges as the bytecode gives them. Here a block follows its
        // reachable predecessors except along edges that go back, so those are the ones whose
        // state may be absent when a block is lifted.
        const std::vector<int> order = reverse_postorder(f_);
        for (int block : order)
            lift_block(block, entry_depth);
        fill_phis(order);
        // Comes last because lifting can cut edges at a constant address outside memory, which may
        // leave a block with no way in. Removing an edge also takes the phi arguments that
        // fill_phis left at no_value.
        remove_unreachable(f_);
        return std::move(f_);
    }

private:
    const std::vector<I>& program_;
    const stack_flow& flow_;
    LiftOptions options_;
    std::size_t size_;
    IrFunction f_;
    std::vector<char> leader_;
    std::vector<int> block_of_;  // of each leader
    std::vector<int> promoted_;  // the cells that are variables
    std::unordered_map<int, int> cell_index_;
    // The state each block ends with, by block number: the stack from the bottom, and the cells in
    // the order of promoted_. An entry holds a state only once done_ is set for its block.
    std::vector<std::vector<IrValueId>> end_stack_, end_cells_;
    std::vector<char> done_;
    std::vector<char> eager_;  // a block whose phis (one a variable) wait for their arguments
    // The entry block's CellIn values, in the order of promoted_. exit() compares with them to
    // find the cells that need writing back.
    std::vector<IrValueId> cell_in_;

    std::int64_t depth(std::size_t index) const { return flow_.depths[index]; }
    bool reached(std::size_t index) const { return depth(index) != unreached_depth; }

    // Blocks begin at the entry, at jump targets inside the program and after a jump, branch or
    // halt. The array has one place more than the program, so marking index + 1 after the last
    // instruction stays in bounds. A mark may fall on an unreached instruction; make_blocks passes
    // over it.
    void find_leaders(int entry) {
        leader_.assign(size_ + 1, 0);
        leader_[static_cast<std::size_t>(entry)] = 1;
        for (std::size_t index = 0; index < size_; ++index) {
            if (!reached(index))
                continue;
            const I& instruction = program_[index];
            if (instruction.type == I::Jump || instruction.type == I::Jumpleq) {
                if (inside(instruction.opt_data, size_))
                    leader_[static_cast<std::size_t>(instruction.opt_data)] = 1;
                leader_[index + 1] = 1;
            } else if (instruction.type == I::Halt) {
                leader_[index + 1] = 1;
            }
        }
    }

    // The cells become variables when every load and store reached has its address pushed just
    // before it, in the same block.
    void decide_cells() {
        std::vector<int> cells;
        for (std::size_t index = 0; index < size_; ++index) {
            if (!reached(index))
                continue;
            const I& instruction = program_[index];
            const bool load = instruction.type == I::Load;
            if (!load && instruction.type != I::Store)
                continue;
            if (depth(index) < (load ? 1 : 2))
                continue;  // a stack fault, no access
            // An access whose address is not pushed right before it may touch any cell, and memory
            // would be out of date for a cell held as a value. One such access therefore keeps all
            // cells in memory: promoted_ is still empty here, and with the index cleared, constant
            // addresses lift to CellLoad and CellStore.
            if (index == 0 || leader_[index] || program_[index - 1].type != I::Push) {
                cell_index_.clear();
                return;
            }
            const int address = program_[index - 1].opt_data;
            // An address outside memory gets no variable, as its access becomes a fault when
            // lifted. A repeated address keeps its first position.
            if (address_in_memory(address) && !cell_index_.contains(address)) {
                cell_index_.emplace(address, static_cast<int>(cells.size()));
                cells.push_back(address);
            }
        }
        promoted_ = std::move(cells);
    }

    // Block 0 stands for no bytecode and jumps to the block at `entry`. Keeping it apart lets the
    // program loop back to `entry`: that block then has block 0 as one predecessor among others,
    // and its phis can tell first values from later ones.
    void make_blocks(int entry) {
        block_of_.assign(size_, -1);
        f_.blocks.emplace_back();  // the entry: the parameters and the cells' first values
        for (std::size_t index = 0; index < size_; ++index) {
            if (leader_[index] && reached(index)) {
                block_of_[index] = static_cast<int>(f_.blocks.size());
                IrBlock block;
                block.start = static_cast<int>(index);
                f_.blocks.push_back(block);
            }
        }
        f_.entry = 0;
        f_.blocks[0].term.kind = IrTerminator::Kind::jump;
        f_.blocks[0].term.taken = block_of_[static_cast<std::size_t>(entry)];
        f_.blocks[0].term.index = entry;
        // The edges, from each block's last instruction (lifting fills in the rest of the
        // terminators); a way out of the program goes to a block that only leaves.
        const std::size_t lifted = f_.blocks.size();
        // The bound is fixed beforehand because leaving blocks are appended inside the loop, and
        // they have no start to scan from.
        for (std::size_t block = 1; block < lifted; ++block) {
            std::vector<int> succs;
            for (std::int64_t target :
                 scan_targets(static_cast<std::size_t>(f_.blocks[block].start))) {
                if (inside(target, size_)) {
                    succs.push_back(block_of_[static_cast<std::size_t>(target)]);
                } else {
                    IrBlock leaving;
                    leaving.leaves_to = static_cast<int>(target);
                    f_.blocks.push_back(leaving);
                    succs.push_back(static_cast<int>(f_.blocks.size() - 1));
                }
            }
            // The reference is taken after the appends above, which may move the blocks. With no
            // successors the terminator keeps its default kind, exit, and lifting supplies which
            // one.
            IrTerminator& term = f_.blocks[block].term;
            if (succs.size() == 1) {
                term.kind = IrTerminator::Kind::jump;
                term.taken = succs[0];
            } else if (succs.size() == 2) {
                term.kind = IrTerminator::Kind::branch;
                term.taken = succs[0];
                term.next = succs[1];
            }
        }
        // Done once the terminators are set. Predecessors are listed by rising block number, and
        // the arguments of a phi follow that list.
        for (std::size_t block = 0; block < f_.blocks.size(); ++block) {
            for (int succ : successors(f_.blocks[block]))
                f_.blocks[static_cast<std::size_t>(succ)].preds.push_back(static_cast<int>(block));
        }
    }

    // Judges the depth after the instruction: with max_stack 2, a Push at depth 2 gives 3 and is
    // over, while one at depth 1 is not. An instruction that stops is judged by the depth it
    // found, since lifting leaves the stack as it was. The largest size_t means no limit.
    bool over_limit(std::size_t index) const {
        if (options_.max_stack == std::numeric_limits<std::size_t>::max())
            return false;
        const stack_step step = step_at(program_[index], depth(index), stack_rule::machine);
        const std::int64_t after = step.stops ? depth(index) : step.after;
        return static_cast<std::uint64_t>(after) > options_.max_stack;
    }

    // Where the block from `start` ends, as lifting will see it: the index of its last
    // instruction.
    std::size_t block_end(std::size_t start) const {
        // The loop ends at the program's last instruction at the latest. An instruction that stops
        // belongs to the block and is its last, whatever follows it.
        for (std::size_t index = start;; ++index) {
            const I& instruction = program_[index];
            const stack_step step = step_at(instruction, depth(index), stack_rule::machine);
            if (step.stops || instruction.type == I::Jump || instruction.type == I::Jumpleq ||
                instruction.type == I::Halt || index + 1 == size_ || leader_[index + 1])
                return index;
        }
    }

    // A block is all or nothing: one instruction over the limit makes it leave at its start, so
    // none of its code needs a depth check. scan_targets and lift_block both ask here, so a block
    // given no edges for this reason is also given no instructions.
    bool settles_whole(std::size_t start) const {
        const std::size_t end = block_end(start);
        for (std::size_t index = start; index <= end; ++index) {
            if (over_limit(index))
                return true;
        }
        return false;
    }

    // The bytecode indices control goes on to from the block at `start` (taken first for a
    // branch): none where it stops; a jump outside the program ends the block itself, while a
    // branch that may leave it goes to a block of its own that leaves.
    std::vector<std::int64_t> scan_targets(std::size_t start) const {
        if (settles_whole(start))
            return {};
        const std::size_t end = block_end(start);
        const I& last = program_[end];
        const stack_step step = step_at(last, depth(end), stack_rule::machine);
        if (step.stops || last.type == I::Halt)
            return {};
        if (last.type == I::Jump) {
            if (inside(last.opt_data, size_))
                return {last.opt_data};
            return {};
        }
        // The second target equals the program's size when the branch is the last instruction;
        // make_blocks then gives it a leaving block, as it does for a taken target outside.
        if (last.type == I::Jumpleq)
            return {last.opt_data, static_cast<std::int64_t>(end) + 1};
        if (end + 1 < size_)
            return {static_cast<std::int64_t>(end) + 1};
        return {};
    }

    // Appends to the block's code, so the order of calls is the order of the operations. Adding
    // may move f_.values: a reference got from f_.at must not be kept across a call. Phis are
    // added separately, as they belong in the block's own list of phis.
    IrValueId value(int block, IrOp op, int index, std::vector<IrValueId> args = {},
                    std::int32_t imm = 0) {
        IrValue v;
        v.op = op;
        v.block = block;
        v.index = index;
        v.imm = imm;
        v.args = std::move(args);
        const IrValueId id = f_.add(std::move(v));
        f_.blocks[static_cast<std::size_t>(block)].code.push_back(id);
        return id;
    }

    // Copies the state as it is at the call, so callers ask for the exit before they change the
    // stack or the cells. A cell still holding its CellIn value is left out, since memory has it
    // already. A phi made ahead of its arguments counts as different, even if the cell turns out
    // never to change.
    int exit(int counter, JitEnd end, const std::vector<IrValueId>& stack,
             const std::vector<IrValueId>& cells) {
        IrExit e;
        e.counter = counter;
        e.end = end;
        e.stack = stack;
        for (std::size_t cell = 0; cell < cells.size(); ++cell) {
            if (cells[cell] != cell_in_[cell])
                e.cells.emplace_back(promoted_[cell], cells[cell]);
        }
        f_.exits.push_back(std::move(e));
        return static_cast<int>(f_.exits.size() - 1);
    }

    void end_with_exit(int block, int exit_id, int index) {
        // A fault found only now (a constant address outside memory) ends the block where the
        // edges made from the bytecode went on.
        for (int succ : successors(f_.blocks[static_cast<std::size_t>(block)]))
            remove_edge(f_, block, succ);
        IrTerminator& term = f_.blocks[static_cast<std::size_t>(block)].term;
        // The edges had to go first: successors reads them from the terminator that is reset here.
        term = IrTerminator{};
        term.kind = IrTerminator::Kind::exit;
        term.exit = exit_id;
        term.index = index;
    }

    void lift_block(int block, std::size_t entry_depth) {
        IrBlock& b = f_.blocks[static_cast<std::size_t>(block)];
        std::vector<IrValueId> stack, cells;
        if (block == 0) {
            // Slot 0 is the bottom: with entry_depth 2 the stack starts as Param 0 and Param 1,
            // with Param 1 on top.
            for (std::size_t slot = 0; slot < entry_depth; ++slot)
                stack.push_back(value(0, IrOp::Param, -1, {}, static_cast<std::int32_t>(slot)));
            for (int address : promoted_)
                cells.push_back(value(0, IrOp::CellIn, -1, {}, address));
            cell_in_ = cells;
            end_stack_[0] = stack;
            end_cells_[0] = cells;
            done_[0] = 1;
            return;
        }
        if (b.start < 0) {
            // A way out of the program: the state its one predecessor ends with.
            const auto pred = static_cast<std::size_t>(b.preds[0]);
            stack = end_stack_[pred];
            cells = end_cells_[pred];
            end_with_exit(block, exit(b.leaves_to, JitEnd::ran_out, stack, cells),
                          f_.blocks[pred].term.index);
            finish(block, stack, cells);
            return;
        }
        const std::size_t start = static_cast<std::size_t>(b.start);
        const std::size_t slots = static_cast<std::size_t>(depth(start));
        // A block whose predecessors have all been cut off by faults counts as not done. It gets
        // phis without arguments and is lifted all the same, until remove_unreachable marks it
        // dead.
        bool every_pred_done = !b.preds.empty();
        for (int pred : b.preds)
            every_pred_done = every_pred_done && done_[static_cast<std::size_t>(pred)];
        if (b.preds.size() == 1 && done_[static_cast<std::size_t>(b.preds[0])]) {
            stack = end_stack_[static_cast<std::size_t>(b.preds[0])];
            cells = end_cells_[static_cast<std::size_t>(b.preds[0])];
        } else if (every_pred_done) {
            // Every way in is known: a phi only for a variable the ways disagree on (the
            // meeting point of a condition's ways then has one, for its truth value).
            const std::vector<int>& preds = f_.blocks[static_cast<std::size_t>(block)].preds;
            for (std::size_t var = 0; var < slots + promoted_.size(); ++var) {
                const auto at = [&](int pred) {
                    const auto p = static_cast<std::size_t>(pred);
                    return var < slots ? end_stack_[p][var] : end_cells_[p][var - slots];
                };
                // If one predecessor ends with the stack v4, v7 and the other with v4, v9, slot 0
                // stays v4 and slot 1 becomes a phi of v7 and v9, in the order of the
                // predecessors.
                const IrValueId first = at(preds[0]);
                bool same = true;
                for (int pred : preds)
                    same = same && at(pred) == first;
                IrValueId value = first;
                if (!same) {
                    IrValue phi;
                    phi.op = IrOp::Phi;
                    phi.block = block;
                    phi.index = b.start;
                    for (int pred : preds)
                        phi.args.push_back(at(pred));
                    value = f_.add(std::move(phi));
                    f_.blocks[static_cast<std::size_t>(block)].phis.push_back(value);
                }
                (var < slots ? stack : cells).push_back(value);
            }
        } else {
            // Some way in is not lifted yet, as at the head of a loop, and any variable may change
            // along it. Each gets a phi now, with a place for every predecessor. The phis must
            // stay in the order of the variables, slots before cells, because fill_phis finds them
            // by position.
            eager_[static_cast<std::size_t>(block)] = 1;
            for (std::size_t var = 0; var < slots + promoted_.size(); ++var) {
                IrValue phi;
                phi.op = IrOp::Phi;
                phi.block = block;
                phi.index = b.start;
                phi.args.assign(f_.blocks[static_cast<std::size_t>(block)].preds.size(), no_value);
                const IrValueId id = f_.add(std::move(phi));
                f_.blocks[static_cast<std::size_t>(block)].phis.push_back(id);
                (var < slots ? stack : cells).push_back(id);
            }
        }
        // Made before any instruction is lifted, so it holds the state at the block's start.
        // settles_whole can be true only under a stack limit, so the exit it needs below has been
        // made here.
        if (options_.counted || options_.max_stack != std::numeric_limits<std::size_t>::max())
            f_.blocks[static_cast<std::size_t>(block)].settle =
                exit(b.start, JitEnd::settle, stack, cells);
        const std::size_t end = block_end(start);
        f_.blocks[static_cast<std::size_t>(block)].steps = static_cast<int>(end - start + 1);
        if (settles_whole(start)) {
            // Nothing of it runs here: the reference's loop counts its steps.
            f_.blocks[static_cast<std::size_t>(block)].steps = 0;
            end_with_exit(block, f_.blocks[static_cast<std::size_t>(block)].settle, b.start);
            finish(block, stack, cells);
            return;
        }
        for (std::size_t index = start; index <= end; ++index) {
            // Can stop before `end`, when a constant address turns out to be outside memory.
            if (!lift_instruction(block, index, stack, cells))
                break;
        }
        finish(block, stack, cells);
    }

    // Moves the state out, so the caller must be done with both vectors.
    void finish(int block, std::vector<IrValueId>& stack, std::vector<IrValueId>& cells) {
        end_stack_[static_cast<std::size_t>(block)] = std::move(stack);
        end_cells_[static_cast<std::size_t>(block)] = std::move(cells);
        done_[static_cast<std::size_t>(block)] = 1;
    }

    IrValueId constant(int block, int index, std::int32_t c) {
        return value(block, IrOp::Const, index, {}, c);
    }

    // Lifts one instruction; false when it ended the block's code (its terminator is set).
    bool lift_instruction(int block, std::size_t index, std::vector<IrValueId>& stack,
                          std::vector<IrValueId>& cells) {
        const I& instruction = program_[index];
        const int at = static_cast<int>(index);
        const std::size_t d = stack.size();
        const stack_step step =
            step_at(instruction, static_cast<std::int64_t>(d), stack_rule::machine);
        // The exit keeps the stack as it was before the instruction, with the counter one past it:
        // a fault at index 7 leaves with counter 8.
        if (step.stops) {
            end_with_exit(block, exit(at + 1, JitEnd::stack_fault, stack, cells), at);
            return false;
        }
        IrTerminator& term = f_.blocks[static_cast<std::size_t>(block)].term;
        switch (instruction.type) {
            // Copy, Over and Swap change nothing when too few values are there and the step did
            // not stop. Drop and the arithmetic have no test of their own and rely on the stop
            // above.
            case I::Copy:
                if (d >= 1) {
                    const IrValueId top = stack[d - 1];  // copied: the push may move the stack
                    stack.push_back(top);
                }
                break;
            case I::Over:
                if (d >= 2) {
                    const IrValueId second = stack[d - 2];
                    stack.push_back(second);
                }
                break;
            case I::Push: stack.push_back(constant(block, at, instruction.opt_data)); break;
            case I::Drop: stack.pop_back(); break;
            case I::Swap:
                if (d >= 2)
                    std::swap(stack[d - 1], stack[d - 2]);
                break;
            case I::Add:
            case I::Sub: {
                // The deeper value is the left operand: Push 5, Push 3, Sub gives 5 - 3 = 2.
                const IrValueId r = value(block, instruction.type == I::Add ? IrOp::Add : IrOp::Sub,
                                          at, {stack[d - 2], stack[d - 1]});
                stack.pop_back();
                stack.back() = r;
                break;
            }
            case I::Load: {
                const IrValueId address = stack.back();
                if (f_.is_const(address)) {
                    const int cell = f_.at(address).imm;
                    if (!address_in_memory(cell)) {
                        end_with_exit(block, exit(at + 1, JitEnd::memory_fault, stack, cells), at);
                        return false;
                    }
                    // For a cell kept as a variable the load adds no operation: the address on the
                    // stack is replaced by the id the cell holds now.
                    if (const auto found = cell_index_.find(cell); found != cell_index_.end())
                        stack.back() = cells[static_cast<std::size_t>(found->second)];
                    else
                        stack.back() = value(block, IrOp::CellLoad, at, {}, cell);
                    break;
                }
                // Asked for while the address is still on top of the stack; the load then takes
                // its place, and the exit must not name the load's own result.
                const int fault = exit(at + 1, JitEnd::memory_fault, stack, cells);
                stack.back() = value(block, IrOp::Load, at, {address});
                f_.at(stack.back()).exit = fault;
                break;
            }
            case I::Store: {
                const IrValueId address = stack[d - 1];
                const IrValueId stored = stack[d - 2];
                if (f_.is_const(address)) {
                    const int cell = f_.at(address).imm;
                    if (!address_in_memory(cell)) {
                        end_with_exit(block, exit(at + 1, JitEnd::memory_fault, stack, cells), at);
                        return false;
                    }
                    // For a variable only the state changes. Memory gets the value when an exit
                    // writes the cell back.
                    if (const auto found = cell_index_.find(cell); found != cell_index_.end())
                        cells[static_cast<std::size_t>(found->second)] = stored;
                    else
                        value(block, IrOp::CellStore, at, {stored}, cell);
                } else {
                    const int fault = exit(at + 1, JitEnd::memory_fault, stack, cells);
                    f_.at(value(block, IrOp::Store, at, {address, stored})).exit = fault;
                }
                stack.resize(d - 2);
                break;
            }
            case I::Jump: {
                if (!inside(instruction.opt_data, size_)) {
                    end_with_exit(block, exit(instruction.opt_data, JitEnd::ran_out, stack, cells),
                                  at);
                } else {
                    term.index = at;  // kind and target were set from the edges
                }
                return false;
            }
            case I::Jumpleq: {
                // The tested value is popped before the block's state is saved, so both ways start
                // without it. Comparing with 0 makes the difference the value itself: -3 and 0 go
                // to the taken block, 1 goes to the next.
                const IrValueId tested = stack.back();
                stack.pop_back();
                term.cond = Cond::not_positive;
                term.a = tested;
                term.b = constant(block, at, 0);
                term.index = at;
                return false;
            }
            case I::Halt:
                end_with_exit(block, exit(at + 1, JitEnd::halted, stack, cells), at);
                return false;
            case I::PrintInt: {
                // A write that fails stops the run at the print, the value still on the stack.
                const int failed = exit(at, JitEnd::ran_out, stack, cells);
                f_.at(value(block, IrOp::Print, at, {stack.back()})).exit = failed;
                stack.pop_back();
                break;
            }
            default: break;  // JumpTarget
        }
        // The last instruction has no successor and so no edge; without this exit its block would
        // end with a terminator that names none.
        if (index + 1 == size_) {
            end_with_exit(block, exit(static_cast<int>(size_), JitEnd::ran_out, stack, cells), at);
            return false;
        }
        if (leader_[index + 1]) {
            term.index = at;  // falls through: a jump, set from the edges
            return false;
        }
        return true;
    }

    // Runs after the whole order is lifted, when the states at the ends of loops exist too.
    void fill_phis(const std::vector<int>& order) {
        for (int block : order) {
            IrBlock& b = f_.blocks[static_cast<std::size_t>(block)];
            if (b.phis.empty() || !eager_[static_cast<std::size_t>(block)])
                continue;  // none, or made with their arguments
            const std::size_t slots =
                static_cast<std::size_t>(depth(static_cast<std::size_t>(b.start)));
            for (std::size_t p = 0; p < b.preds.size(); ++p) {
                const auto pred = static_cast<std::size_t>(b.preds[p]);
                if (!done_[pred])
                    continue;  // unreachable here (past a settle): its edge goes
                for (std::size_t var = 0; var < b.phis.size(); ++var) {
                    // With 2 slots and 1 cell, phis 0 and 1 take the predecessor's stack slots 0
                    // and 1, and phi 2 takes its cell 0.
                    const IrValueId arg =
                        var < slots ? end_stack_[pred][var] : end_cells_[pred][var - slots];
                    f_.at(b.phis[var]).args[p] = arg;
                }
            }
        }
    }
};

}  // namespace

std::optional<IrFunction> lift(const std::vector<StackmachineInstruction>& program, int entry,
                               std::size_t entry_depth, const LiftOptions& options) {
    if (entry < 0 || static_cast<std::size_t>(entry) >= program.size())
        return std::nullopt;
    const stack_flow flow = follow_stack_depths(
        program, entry, static_cast<std::int64_t>(entry_depth), stack_rule::machine);
    // A slot can be a variable only if each instruction has one depth. Were one reached at depth 2
    // and at depth 3, the stacks of its predecessors would not match slot by slot where they meet.
    if (!flow.one_depth_each)
        return std::nullopt;
    return Lifter(program, flow, options).run(entry, entry_depth);
}

}  // namespace vmlab
