// The native tier's intermediate representation: basic blocks of SSA values lifted from the
// stack machine's bytecode (lift.h). Stack slots and the cells at constant addresses become
// values; memory stays memory where an address is computed. Every value carries the bytecode
// index it stands for (the line table: the code generator's positions map indices to places).
//
// A value is one operation on earlier values (its arguments), in a block's phis or code. A block
// ends in a terminator: a jump, a branch on a compare of two values, or an exit. An exit leaves
// the compiled code with the machine's state: the counter, the end, the operand stack as a list
// of values and the cells whose values may differ from what memory held at the start. Values that
// may stop the run (a checked load or store, a print, a step count) name the exit they take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vm/jit/jit_code.h"
#include "vm/jit/target/target.h"

namespace vmlab {

using IrValueId = int;
inline constexpr IrValueId no_value = -1;

enum class IrOp : std::uint8_t {
    Const,      // imm
    Param,      // the stack slot `imm` as the run starts
    CellIn,     // memory[imm] as the run starts
    Phi,        // one argument a predecessor, in the block's order of predecessors
    Add,        // args[0] + args[1], wrapping
    Sub,        // args[0] - args[1], wrapping
    Cmp,        // 1 when cond(args[0], args[1]), else 0
    Select,     // cond(args[0], args[1]) ? args[2] : args[3]
    Load,       // memory[args[0]], or the exit when outside memory
    Store,      // memory[args[0]] := args[1], or the exit when outside memory
    CellLoad,   // memory[imm] (a cell left in memory: the code computes addresses)
    CellStore,  // memory[imm] := args[0]
    Print,      // writes args[0]; the exit when the write fails
    Count,      // takes imm steps, or leaves by the exit (settles) when fewer are left
    Removed,    // no longer in any block
};

struct IrValue {
    IrOp op = IrOp::Const;
    Cond cond = Cond::not_positive;
    std::int32_t imm = 0;
    int block = -1;
    int index = -1;  // the bytecode index it came from
    int exit = -1;   // Load, Store, Print, Count
    std::vector<IrValueId> args;
};

struct IrExit {
    int counter = 0;
    JitEnd end = JitEnd::ran_out;
    std::vector<IrValueId> stack;                  // from the bottom
    std::vector<std::pair<int, IrValueId>> cells;  // address, value to write back
};

struct IrTerminator {
    enum class Kind : std::uint8_t { jump, branch, exit };
    Kind kind = Kind::exit;
    Cond cond = Cond::not_positive;
    IrValueId a = no_value, b = no_value;  // branch: cond(a, b) goes to taken
    int taken = -1;                        // jump: the target
    int next = -1;                         // branch: where it goes otherwise
    int exit = -1;                         // exit: the exit taken
    int index = -1;                        // the bytecode index
};

struct IrBlock {
    int start = -1;  // the bytecode index it begins at (-1 for the entry)
    int steps = 0;   // bytecode instructions it runs, its terminator included
    std::vector<int> preds;
    std::vector<IrValueId> phis;
    std::vector<IrValueId> code;
    IrTerminator term;
    int loop_depth = 0;
    int leaves_to = 0;  // a block that only leaves the program (start -1): the counter
    int settle = -1;    // counted code: the exit that settles with the state at the block's start
    bool dead = false;  // removed: unreachable or merged
};

struct IrFunction {
    std::vector<IrValue> values;
    std::vector<IrBlock> blocks;
    std::vector<IrExit> exits;
    int entry = 0;            // the block the code starts in
    bool counted = false;     // keeps a step count
    std::size_t deepest = 0;  // the deepest the stack gets on any path
    std::vector<int> layout;  // the blocks in code order, once laid out (empty before)

    IrValueId add(IrValue value) {
        values.push_back(std::move(value));
        return static_cast<IrValueId>(values.size() - 1);
    }
    const IrValue& at(IrValueId id) const { return values[static_cast<std::size_t>(id)]; }
    IrValue& at(IrValueId id) { return values[static_cast<std::size_t>(id)]; }
    bool is_const(IrValueId id) const { return at(id).op == IrOp::Const; }
};

// The successors of a block, in order (taken first); none for an exit.
std::vector<int> successors(const IrBlock& block);

// Replaces every use of a value by another, through `replacement` (no_value where a value
// stays): in arguments, terminators and exits. Chains are followed.
void replace_uses(IrFunction& function, std::vector<IrValueId>& replacement);

// Removes the edge from `pred` to `block` (once), with its phi arguments.
void remove_edge(IrFunction& function, int pred, int block);

// Blocks in reverse postorder from the entry; unreachable ones are left out.
std::vector<int> reverse_postorder(const IrFunction& function);

// Marks unreachable blocks dead and removes their edges.
void remove_unreachable(IrFunction& function);

// A block that only leaves (its one predecessor's way out): instruction selection branches
// straight to its exit, and its state counts as used where the predecessor branches.
bool exit_only(const IrFunction& function, int block);

// How many times each value is used (arguments, terminators of live blocks, exits).
std::vector<int> use_counts(const IrFunction& function);

// Whether a value of this operation has no effect but its result.
bool is_pure(IrOp op);

std::string op_name(IrOp op);
std::string cond_text(Cond cond);
// Whether `cond` holds of the constants a and b, as the machine decides it: the sign tests on
// the wrapped difference a - b, the others on the values themselves.
bool cond_holds(Cond cond, std::int32_t a, std::int32_t b);

}  // namespace vmlab
