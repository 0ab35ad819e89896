/*
 * Walks the blocks in layout order and drives the target with the places the allocation chose.
 * Paths that leave the straight run of blocks are collected as they come up and emitted behind it:
 * first the edge stubs, then the register restores of failed prints, last the shared exits. Labels
 * join the pieces: a block's label is made before any block is emitted, an exit's when something
 * first needs to jump to it. The result stays in the target, for the caller to finish.
 */
#include "vm/jit/ir/instruction_selection.h"

#include <algorithm>
#include <utility>

namespace vmlab {

namespace {

class Selector {
public:
    Selector(const IrFunction& f, const Allocation& a, Target& t) : f_(f), a_(a), t_(t) {}

    void run() {
        std::vector<int> layout = f_.layout.empty() ? reverse_postorder(f_) : f_.layout;
        // Exit-only blocks get no code and no label of their own: go and terminate send control
        // straight to their exit. The entry does not count as one, so it keeps its place in the
        // layout.
        std::erase_if(layout, [&](int block) { return exit_only(f_, block); });
        t_.begin(a_.frame_slots, f_.counted);
        labels_.resize(f_.blocks.size());
        for (int block : layout)
            labels_[static_cast<std::size_t>(block)] = t_.new_label();
        exit_labels_.assign(f_.exits.size(), no_label);
        std::vector<int> position(f_.blocks.size(), -1);
        for (std::size_t i = 0; i < layout.size(); ++i)
            position[static_cast<std::size_t>(layout[i])] = static_cast<int>(i);
        for (std::size_t i = 0; i < layout.size(); ++i) {
            const int block = layout[i];
            const int next = i + 1 < layout.size() ? layout[i + 1] : -1;
            const IrBlock& b = f_.blocks[static_cast<std::size_t>(block)];
            // A block entered from one laid out after it heads a loop.
            bool loop_head = false;
            for (int pred : b.preds)
                loop_head =
                    loop_head || position[static_cast<std::size_t>(pred)] >= static_cast<int>(i);
            if (loop_head)
                t_.align_loop_head();
            t_.bind(labels_[static_cast<std::size_t>(block)]);
            if (block == f_.entry)
                enter();
            for (IrValueId id : b.code)
                emit(id);
            terminate(block, next);
        }
        // edge_moves emits moves alone and adds no stubs, so the list does not change while it is
        // walked.
        for (const auto& [label, edge] : stubs_) {
            t_.bind(label);
            edge_moves(edge.first, edge.second);
            t_.jump(labels_[static_cast<std::size_t>(edge.second)]);
        }
        // Must come before the shared exits, since exit_label may make a label here that the last
        // loop then binds. The registers are restored first because the exit reads its values from
        // their places.
        for (const auto& [label, restore] : restores_) {
            t_.bind(label);
            for (std::size_t k = 0; k < restore.first->size(); ++k)
                t_.move((*restore.first)[k], Operand::frame(a_.save_base + static_cast<int>(k)));
            t_.jump(exit_label(restore.second));
        }
        for (std::size_t exit = 0; exit < exit_labels_.size(); ++exit) {
            if (exit_labels_[exit] == no_label)
                continue;
            t_.bind(exit_labels_[exit]);
            leave(static_cast<int>(exit));
        }
    }

private:
    static constexpr Target::Label no_label = static_cast<Target::Label>(-1);
    const IrFunction& f_;
    const Allocation& a_;
    Target& t_;
    std::vector<Target::Label> labels_;
    std::vector<Target::Label> exit_labels_;
    std::vector<std::pair<Target::Label, std::pair<int, int>>> stubs_;
    std::vector<std::pair<Target::Label, std::pair<const std::vector<Operand>*, int>>> restores_;

    Operand place(IrValueId id) const {
        if (id < 0)
            return {};
        if (f_.is_const(id))
            return Operand::imm(f_.at(id).imm);
        return a_.place[static_cast<std::size_t>(id)];
    }

    Target::Label exit_label(int exit) {
        if (exit_labels_[static_cast<std::size_t>(exit)] == no_label)
            exit_labels_[static_cast<std::size_t>(exit)] = t_.new_label();
        return exit_labels_[static_cast<std::size_t>(exit)];
    }

    // Loads the parameters and incoming cells from their homes ahead of the entry's other code;
    // emit then passes over them. One without a place is unused and not loaded.
    void enter() {
        for (IrValueId id : f_.blocks[static_cast<std::size_t>(f_.entry)].code) {
            const IrValue& v = f_.at(id);
            const Operand to = place(id);
            if (to.kind == Operand::Kind::none)
                continue;
            if (v.op == IrOp::Param)
                t_.move(to, Operand::stack(v.imm));
            else if (v.op == IrOp::CellIn)
                t_.move(to, Operand::cell(v.imm));
        }
    }

    // An operation whose one effect is its result is dropped when that has no place; stores,
    // prints and counts are emitted regardless. The mark comes before this choice, so an
    // instruction whose result is dropped is marked too.
    void emit(IrValueId id) {
        const IrValue& v = f_.at(id);
        const Operand to = place(id);
        const bool used = to.kind != Operand::Kind::none;
        const auto arg = [&](std::size_t k) { return place(v.args[k]); };
        if (v.index >= 0)
            t_.mark(v.index);
        switch (v.op) {
            case IrOp::Add:
                if (used)
                    t_.add(to, arg(0), arg(1));
                break;
            case IrOp::Sub:
                if (used)
                    t_.sub(to, arg(0), arg(1));
                break;
            case IrOp::Cmp:
                if (used)
                    t_.set(to, v.cond, arg(0), arg(1));
                break;
            case IrOp::Select:
                if (used)
                    t_.select(to, v.cond, arg(0), arg(1), arg(2), arg(3));
                break;
            // Emitted even when the result is unused, because the load can still leave by its
            // exit. The cycle slot can take the unwanted value: edge_moves writes that slot before
            // reading it.
            case IrOp::Load:
                t_.load(used ? to : Operand::frame(a_.cycle_slot), arg(0), exit_label(v.exit));
                break;
            case IrOp::Store: t_.store(arg(0), arg(1), exit_label(v.exit)); break;
            case IrOp::CellLoad:
                if (used)
                    t_.move(to, Operand::cell(v.imm));
                break;
            case IrOp::CellStore: t_.move(Operand::cell(v.imm), arg(0)); break;
            case IrOp::Print: print(id, arg(0), v.exit); break;
            case IrOp::Count: t_.count(v.imm, exit_label(v.exit)); break;
            default: break;  // constants, parameters (the entry's), phis
        }
    }

    // A print with the registers it clobbers saved around it; where the write fails, they are
    // restored on the way to the exit.
    void print(IrValueId id, Operand value, int exit) {
        // Points into the allocation, which outlives the run, so restores_ can hold on to it until
        // the restore code is emitted.
        const std::vector<Operand>* saved = nullptr;
        for (const auto& [print_id, registers] : a_.saves) {
            if (print_id == id)
                saved = &registers;
        }
        if (saved == nullptr || saved->empty()) {
            t_.print(value, exit_label(exit));
            return;
        }
        const auto slot = [&](std::size_t k) {
            return Operand::frame(a_.save_base + static_cast<int>(k));
        };
        for (std::size_t k = 0; k < saved->size(); ++k)
            t_.move(slot(k), (*saved)[k]);
        // The failure needs a label of its own, since the exit's shared code may also be reached
        // from elsewhere and does not restore these registers.
        const Target::Label failed = t_.new_label();
        t_.print(value, failed);
        for (std::size_t k = 0; k < saved->size(); ++k)
            t_.move((*saved)[k], slot(k));
        restores_.push_back({failed, {saved, exit}});
    }

    // The position of `from` in preds selects the argument of each phi. A phi without a place is
    // unused, and a value already in the right place needs no move; an empty result lets a branch
    // go to the block directly.
    std::vector<std::pair<Operand, Operand>> moves_for(int from, int to) const {
        std::vector<std::pair<Operand, Operand>> moves;
        const IrBlock& b = f_.blocks[static_cast<std::size_t>(to)];
        std::size_t at = 0;
        while (at < b.preds.size() && b.preds[at] != from)
            ++at;
        if (at == b.preds.size())
            return moves;
        for (IrValueId phi : b.phis) {
            const Operand dst = place(phi);
            const Operand src = place(f_.at(phi).args[at]);
            if (dst.kind != Operand::Kind::none && !(dst == src))
                moves.emplace_back(dst, src);
        }
        return moves;
    }

    // The moves of an edge at once: each waits until no other reads its destination, and a
    // cycle is broken through the frame slot kept for it.
    void edge_moves(int from, int to) {
        std::vector<std::pair<Operand, Operand>> moves = moves_for(from, to);
        while (!moves.empty()) {
            bool progressed = false;
            for (std::size_t m = 0; m < moves.size(); ++m) {
                const Operand dst = moves[m].first;
                const bool read = std::any_of(moves.begin(), moves.end(), [&](const auto& other) {
                    return &other != &moves[m] && other.second == dst;
                });
                if (read)
                    continue;
                t_.move(dst, moves[m].second);
                moves.erase(moves.begin() + static_cast<std::ptrdiff_t>(m));
                progressed = true;
                break;
            }
            if (progressed)
                continue;
            // Here every remaining destination is still read by another move. For r1<-r2 and
            // r2<-r1, the slot takes r2 and the first move becomes r1<-slot; nothing reads r2 any
            // more, so r2<-r1 goes next and r1<-slot last. That cycle is finished before another
            // is broken, so one slot is enough.
            const Operand saved = moves[0].second;
            const Operand cycle = Operand::frame(a_.cycle_slot);
            t_.move(cycle, saved);
            for (auto& move : moves) {
                if (move.second == saved)
                    move.second = cycle;
            }
        }
    }

    // Serves the way that needs no condition: its moves can stand inline, as control gets here
    // over this edge alone, and the jump is dropped when the target is laid out next.
    void go(int from, int to, int next) {
        if (exit_only(f_, to)) {
            t_.jump(exit_label(f_.blocks[static_cast<std::size_t>(to)].term.exit));
            return;
        }
        edge_moves(from, to);
        if (to != next)
            t_.jump(labels_[static_cast<std::size_t>(to)]);
    }

    void terminate(int block, int next) {
        const IrTerminator& term = f_.blocks[static_cast<std::size_t>(block)].term;
        if (term.index >= 0)
            t_.mark(term.index);
        switch (term.kind) {
            case IrTerminator::Kind::jump: go(block, term.taken, next); return;
            case IrTerminator::Kind::exit: leave(term.exit); return;
            case IrTerminator::Kind::branch: break;
        }
        // With ways 5 and 7 and block 5 laid out next, a branch to 5 becomes the negated branch to
        // 7, and control falls into 5.
        Cond cond = term.cond;
        int taken = term.taken, otherwise = term.next;
        // Falls into the way laid out next, branching on the other.
        if (taken == next && otherwise != next) {
            std::swap(taken, otherwise);
            cond = negate(cond);
        }
        // An exit-only way is better as the branch's target, as it needs no moves and no stub. The
        // block laid out next is not exit-only, so this does not undo the swap above.
        if (exit_only(f_, otherwise) && !exit_only(f_, taken)) {
            std::swap(taken, otherwise);
            cond = negate(cond);
        }
        const Target::Label to =
            exit_only(f_, taken) ? exit_label(f_.blocks[static_cast<std::size_t>(taken)].term.exit)
            : moves_for(block, taken).empty() ? labels_[static_cast<std::size_t>(taken)]
                                              : stub(block, taken);
        // The branch precedes the moves of go, which may overwrite places that the condition or
        // the taken way still reads.
        t_.branch(cond, place(term.a), place(term.b), to);
        go(block, otherwise, next);
    }

    Target::Label stub(int from, int to) {
        const Target::Label label = t_.new_label();
        stubs_.push_back({label, {from, to}});
        return label;
    }

    // Used inline for a block that ends in an exit and again for the shared code behind an exit
    // label.
    void leave(int exit) {
        const IrExit& e = f_.exits[static_cast<std::size_t>(exit)];
        for (std::size_t slot = 0; slot < e.stack.size(); ++slot)
            t_.move(Operand::stack(static_cast<int>(slot)), place(e.stack[slot]));
        for (const auto& [address, value] : e.cells)
            t_.move(Operand::cell(address), place(value));
        t_.exit({e.counter, e.end, static_cast<int>(e.stack.size())});
    }
};

}  // namespace

void select_instructions(const IrFunction& function, const Allocation& allocation, Target& target) {
    Selector(function, allocation, target).run();
}

}  // namespace vmlab
