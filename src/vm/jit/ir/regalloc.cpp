#include "vm/jit/ir/regalloc.h"

#include <algorithm>
#include <cstdint>

namespace vmlab {

namespace {

struct Interval {
    IrValueId value;
    int start;
    int end;
    double weight = 0;
    bool crosses_call = false;
};

// Sorted sets of value ids: live sets stay small next to the program.
using Set = std::vector<IrValueId>;

void unite(Set& into, const Set& from) {
    Set merged;
    merged.reserve(into.size() + from.size());
    std::set_union(into.begin(), into.end(), from.begin(), from.end(), std::back_inserter(merged));
    into.swap(merged);
}

// The bytecode loops: a jump back from t to h makes h..t a loop, for the weights.
std::vector<int> loop_depths(const IrFunction& f) {
    int top = 0;
    for (const IrBlock& b : f.blocks)
        top = std::max(top, b.start + 2);
    std::vector<int> delta(static_cast<std::size_t>(top) + 2, 0);
    for (std::size_t block = 0; block < f.blocks.size(); ++block) {
        const IrBlock& b = f.blocks[block];
        if (b.dead || b.start < 0)
            continue;
        for (int succ : successors(b)) {
            const int head = f.blocks[static_cast<std::size_t>(succ)].start;
            if (head >= 0 && head <= b.start) {
                ++delta[static_cast<std::size_t>(head)];
                --delta[static_cast<std::size_t>(b.start) + 1];
            }
        }
    }
    std::vector<int> depth(f.blocks.size(), 0);
    std::vector<int> running(delta.size(), 0);
    int level = 0;
    for (std::size_t i = 0; i < delta.size(); ++i) {
        level += delta[i];
        running[i] = level;
    }
    for (std::size_t block = 0; block < f.blocks.size(); ++block) {
        if (f.blocks[block].start >= 0)
            depth[block] = running[static_cast<std::size_t>(f.blocks[block].start)];
    }
    return depth;
}

}  // namespace

Allocation allocate_registers(const IrFunction& f, const Target& target) {
    std::vector<int> layout = f.layout.empty() ? reverse_postorder(f) : f.layout;
    std::erase_if(layout, [&](int block) { return exit_only(f, block); });
    const std::size_t count = f.values.size();
    const auto takes_place = [&](IrValueId id) {
        return id >= 0 && f.at(id).op != IrOp::Const && f.at(id).op != IrOp::Removed;
    };
    // Positions: a block's start (its phis), two for each value, the terminator, the end.
    std::vector<int> def(count, -1), def_block(count, -1);
    std::vector<int> block_start(f.blocks.size(), 0), block_end(f.blocks.size(), 0);
    std::vector<int> prints;
    int position = 0;
    for (int block : layout) {
        const IrBlock& b = f.blocks[static_cast<std::size_t>(block)];
        block_start[static_cast<std::size_t>(block)] = position;
        for (IrValueId phi : b.phis) {
            def[static_cast<std::size_t>(phi)] = position;
            def_block[static_cast<std::size_t>(phi)] = block;
        }
        position += 2;
        for (IrValueId id : b.code) {
            def[static_cast<std::size_t>(id)] = position;
            def_block[static_cast<std::size_t>(id)] = block;
            if (f.at(id).op == IrOp::Print)
                prints.push_back(position);
            position += 2;
        }
        position += 2;  // the terminator
        block_end[static_cast<std::size_t>(block)] = position;
        position += 2;
    }
    std::vector<int> first(count, INT32_MAX), last(count, -1);
    std::vector<double> weight(count, 0);
    const std::vector<int> depths = loop_depths(f);
    const auto touch = [&](IrValueId id, int at, int block) {
        if (!takes_place(id))
            return;
        first[static_cast<std::size_t>(id)] = std::min(first[static_cast<std::size_t>(id)], at);
        last[static_cast<std::size_t>(id)] = std::max(last[static_cast<std::size_t>(id)], at);
        double w = 1;
        for (int d = 0; d < std::min(depths[static_cast<std::size_t>(block)], 6); ++d)
            w *= 8;
        weight[static_cast<std::size_t>(id)] += w;
    };
    // Uses within each block, and the sets for liveness.
    std::vector<Set> uses(f.blocks.size()), defs(f.blocks.size());
    const auto use_exit = [&](int exit, int at, int block, Set& into) {
        if (exit < 0)
            return;
        const IrExit& e = f.exits[static_cast<std::size_t>(exit)];
        for (IrValueId id : e.stack) {
            touch(id, at, block);
            if (takes_place(id))
                into.push_back(id);
        }
        for (const auto& cell : e.cells) {
            touch(cell.second, at, block);
            if (takes_place(cell.second))
                into.push_back(cell.second);
        }
    };
    for (int block : layout) {
        const IrBlock& b = f.blocks[static_cast<std::size_t>(block)];
        Set& u = uses[static_cast<std::size_t>(block)];
        Set& d = defs[static_cast<std::size_t>(block)];
        for (IrValueId phi : b.phis)
            d.push_back(phi);
        for (IrValueId id : b.code) {
            const IrValue& v = f.at(id);
            const int at = def[static_cast<std::size_t>(id)];
            for (IrValueId arg : v.args) {
                touch(arg, at, block);
                if (takes_place(arg) && def_block[static_cast<std::size_t>(arg)] != block)
                    u.push_back(arg);
            }
            // A print's failure exit reads the state after the call.
            Set exit_uses;
            use_exit(v.exit, v.op == IrOp::Print ? at + 1 : at, block, exit_uses);
            for (IrValueId e : exit_uses) {
                if (def_block[static_cast<std::size_t>(e)] != block)
                    u.push_back(e);
            }
            if (takes_place(id))
                d.push_back(id);
        }
        const int term_at = block_end[static_cast<std::size_t>(block)] - 2;
        for (IrValueId id : {b.term.a, b.term.b}) {
            touch(id, term_at, block);
            if (takes_place(id) && def_block[static_cast<std::size_t>(id)] != block)
                u.push_back(id);
        }
        // The exits of this block and of the blocks that only leave from it.
        std::vector<int> exits;
        if (b.term.kind == IrTerminator::Kind::exit)
            exits.push_back(b.term.exit);
        for (int succ : successors(b)) {
            if (exit_only(f, succ))
                exits.push_back(f.blocks[static_cast<std::size_t>(succ)].term.exit);
        }
        for (int exit : exits) {
            Set exit_uses;
            use_exit(exit, term_at, block, exit_uses);
            for (IrValueId e : exit_uses) {
                if (def_block[static_cast<std::size_t>(e)] != block)
                    u.push_back(e);
            }
        }
        std::sort(u.begin(), u.end());
        u.erase(std::unique(u.begin(), u.end()), u.end());
        std::sort(d.begin(), d.end());
    }
    // Liveness to a fixed point: live-out is what the successors need (their phis' arguments
    // for this edge included), live-in the uses and what passes through.
    std::vector<Set> live_in(f.blocks.size()), live_out(f.blocks.size());
    for (bool changed = true; changed;) {
        changed = false;
        for (auto it = layout.rbegin(); it != layout.rend(); ++it) {
            const int block = *it;
            const IrBlock& b = f.blocks[static_cast<std::size_t>(block)];
            Set out;
            for (int succ : successors(b)) {
                if (exit_only(f, succ))
                    continue;  // its uses are this block's
                const IrBlock& s = f.blocks[static_cast<std::size_t>(succ)];
                Set in_s;
                std::set_difference(live_in[static_cast<std::size_t>(succ)].begin(),
                                    live_in[static_cast<std::size_t>(succ)].end(),
                                    defs[static_cast<std::size_t>(succ)].begin(),
                                    defs[static_cast<std::size_t>(succ)].end(),
                                    std::back_inserter(in_s));
                unite(out, in_s);
                Set phi_args;
                for (std::size_t p = 0; p < s.preds.size(); ++p) {
                    if (s.preds[p] != block)
                        continue;
                    for (IrValueId phi : s.phis) {
                        const IrValueId arg = f.at(phi).args[p];
                        if (takes_place(arg))
                            phi_args.push_back(arg);
                    }
                }
                std::sort(phi_args.begin(), phi_args.end());
                phi_args.erase(std::unique(phi_args.begin(), phi_args.end()), phi_args.end());
                unite(out, phi_args);
            }
            Set in;
            std::set_difference(
                out.begin(), out.end(), defs[static_cast<std::size_t>(block)].begin(),
                defs[static_cast<std::size_t>(block)].end(), std::back_inserter(in));
            unite(in, uses[static_cast<std::size_t>(block)]);
            if (in != live_in[static_cast<std::size_t>(block)]) {
                live_in[static_cast<std::size_t>(block)] = std::move(in);
                changed = true;
            }
            live_out[static_cast<std::size_t>(block)] = std::move(out);
        }
    }
    for (int block : layout) {
        for (IrValueId id : live_in[static_cast<std::size_t>(block)])
            first[static_cast<std::size_t>(id)] = std::min(
                first[static_cast<std::size_t>(id)], block_start[static_cast<std::size_t>(block)]);
        for (IrValueId id : live_out[static_cast<std::size_t>(block)])
            last[static_cast<std::size_t>(id)] = std::max(
                last[static_cast<std::size_t>(id)], block_end[static_cast<std::size_t>(block)]);
    }
    std::vector<Interval> intervals;
    for (std::size_t id = 0; id < count; ++id) {
        if (def[id] < 0 || !takes_place(static_cast<IrValueId>(id)))
            continue;
        const IrOp op = f.values[id].op;
        // Values that make nothing to keep.
        if (op == IrOp::Store || op == IrOp::CellStore || op == IrOp::Print || op == IrOp::Count)
            continue;
        Interval in{static_cast<IrValueId>(id), std::min(def[id], first[id]),
                    std::max(def[id], last[id])};
        in.weight = weight[id];
        const auto call = std::upper_bound(prints.begin(), prints.end(), in.start);
        in.crosses_call = call != prints.end() && *call < in.end;
        intervals.push_back(in);
    }
    std::sort(intervals.begin(), intervals.end(),
              [](const Interval& a, const Interval& b) { return a.start < b.start; });

    Allocation result;
    result.place.assign(count, Operand{});
    const int registers = target.registers(f.counted);
    std::vector<char> reg_free(static_cast<std::size_t>(registers), 1);
    std::vector<std::size_t> active;  // indices into intervals
    // The registers a value would best take: those of the phis it flows into (no move on
    // that edge then), in the order the phis were placed.
    std::vector<std::vector<int>> hints(count);
    // Any register will do: a value a print crosses in a register the call clobbers is saved
    // around that print (prints are rare next to the loops around them), but it takes a
    // preserved register first where one is free.
    const auto suitable = [&](int, const Interval&) { return true; };
    const auto spill = [&](IrValueId id) {
        result.place[static_cast<std::size_t>(id)] = Operand::frame(result.frame_slots++);
    };
    for (std::size_t index = 0; index < intervals.size(); ++index) {
        Interval& in = intervals[index];
        std::erase_if(active, [&](std::size_t a) {
            if (intervals[a].end > in.start)
                return false;
            reg_free[static_cast<std::size_t>(
                result.place[static_cast<std::size_t>(intervals[a].value)].value)] = 1;
            return true;
        });
        const IrValue& v = f.at(in.value);
        std::vector<int> preferred = hints[static_cast<std::size_t>(in.value)];
        // Then the first argument's, which a two-operand instruction overwrites in place.
        if ((v.op == IrOp::Add || v.op == IrOp::Sub || v.op == IrOp::Phi) && !v.args.empty() &&
            v.args[0] >= 0 && result.place[static_cast<std::size_t>(v.args[0])].is_reg())
            preferred.push_back(result.place[static_cast<std::size_t>(v.args[0])].value);
        int chosen = -1;
        for (int reg : preferred) {
            if (reg_free[static_cast<std::size_t>(reg)] && suitable(reg, in)) {
                chosen = reg;
                break;
            }
        }
        // A value that no call crosses takes a register calls clobber first, keeping the
        // preserved ones for those that need them.
        for (int pass = 0; pass < 2 && chosen < 0; ++pass) {
            for (int reg = 0; reg < registers; ++reg) {
                if (!reg_free[static_cast<std::size_t>(reg)] || !suitable(reg, in))
                    continue;
                if (pass == 0 && in.crosses_call != target.preserved_by_call(reg))
                    continue;
                chosen = reg;
                break;
            }
        }
        if (chosen < 0) {
            // The lightest of those holding a suitable register gives it up, or this one goes
            // to the frame.
            std::size_t victim = intervals.size();
            for (std::size_t a : active) {
                const int reg = result.place[static_cast<std::size_t>(intervals[a].value)].value;
                if (!suitable(reg, in))
                    continue;
                if (victim == intervals.size() || intervals[a].weight < intervals[victim].weight ||
                    (intervals[a].weight == intervals[victim].weight &&
                     intervals[a].end > intervals[victim].end))
                    victim = a;
            }
            if (victim != intervals.size() && intervals[victim].weight < in.weight) {
                chosen = result.place[static_cast<std::size_t>(intervals[victim].value)].value;
                spill(intervals[victim].value);
                std::erase(active, victim);
            } else {
                spill(in.value);
                continue;
            }
        }
        result.place[static_cast<std::size_t>(in.value)] = Operand::reg(chosen);
        reg_free[static_cast<std::size_t>(chosen)] = 0;
        active.push_back(index);
        if (v.op == IrOp::Phi) {
            for (IrValueId arg : v.args) {
                if (arg >= 0)
                    hints[static_cast<std::size_t>(arg)].push_back(chosen);
            }
        }
    }
    result.cycle_slot = result.frame_slots++;
    // The saves around each print: the values in clobbered registers that live across it.
    std::vector<IrValueId> print_values;
    for (int block : layout) {
        for (IrValueId id : f.blocks[static_cast<std::size_t>(block)].code) {
            if (f.at(id).op == IrOp::Print)
                print_values.push_back(id);
        }
    }
    int most_saved = 0;
    for (IrValueId print : print_values) {
        const int at = def[static_cast<std::size_t>(print)];
        std::vector<Operand> saved;
        for (const Interval& in : intervals) {
            const Operand& place = result.place[static_cast<std::size_t>(in.value)];
            if (in.start < at && in.end > at && place.is_reg() &&
                !target.preserved_by_call(place.value))
                saved.push_back(place);
        }
        most_saved = std::max(most_saved, static_cast<int>(saved.size()));
        result.saves.emplace_back(print, std::move(saved));
    }
    result.save_base = result.frame_slots;
    result.frame_slots += most_saved;
    return result;
}

}  // namespace vmlab
