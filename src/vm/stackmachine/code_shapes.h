// The code generator's sequences for conditions, in one place: the code generator builds its
// code from them, and the engines that fuse them into operations of their own recognise them
// here in resolved bytecode (jump operands as indices, the markers gone).
//
// Recognising a shape is only half of what an engine needs: the other half is knowing that
// nothing else can tell the fused form from the sequence. The recognisers below say both: a
// shape is reported only where no jump from outside lands inside it and its operands' code
// reads nothing but what it pushes itself, so that running the shape's meaning in place of the
// instructions leaves the same stack and memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "vm/stackmachine/stackmachine_instructionset.h"

namespace vmlab::code_shapes {

using Program = std::vector<StackmachineInstruction>;

// The tail of every condition, with labels (JumpTarget markers) as the code generator emits
// it: the value on the stack decides between pushing `if_true` (above 0) and `if_false`.
std::array<StackmachineInstruction, 6> select(int false_label, int end_label, int if_true,
                                              int if_false);

// The same once resolved, at `index`: `jumpleq index+3; push if_true; jump index+4;
// push if_false` (its end, index+4, is where both ways meet).
inline constexpr int resolved_select = 4;
bool is_select(const Program& program, std::size_t index, int if_true, int if_false);

// An operand: `push a; load` with a in a memory of `memory_cells` cells (a variable's value),
// and the assignment `push a; store` with a in it, at `index`.
bool is_variable(const Program& program, std::size_t index, int memory_cells);
bool is_assignment(const Program& program, std::size_t index, int memory_cells);

// The code generator's straight assignments, at `index`: `x = c` (push c; push x; store),
// `x = y` and `x = y + c` or `- c` (push y; load; [push c; add|sub;] push x; store), and
// `x = y + z` or `- z` (push y; load; push z; load; add|sub; push x; store), with every address
// in a memory of `memory_cells` cells.
struct Assignment {
    enum Kind {
        constant,                 // [target] := source
        variable_plus_constant,   // [target] := [source] + operand (a `- c` negated, wrapped)
        variable_plus_variable,   // [target] := [source] + [operand]
        variable_minus_variable,  // [target] := [source] - [operand]
    };
    Kind kind = constant;
    int target = 0;
    int source = 0;
    int operand = 0;
    int length = 0;  // instructions
};
std::optional<Assignment> assignment_at(const Program& program, std::size_t index,
                                        int memory_cells);

// `< left right` from its sub on: `sub; select 1 0` (the code of right, then of left, comes
// before it), with only the select's own jump landing on its false push. `references` counts
// the jumps and entries that land on each index.
inline constexpr int resolved_less = 1 + resolved_select;
bool is_less(const Program& program, std::size_t index, const std::vector<int>& references);

// `== left right`, which the code generator compiles as `and (not (< left right))
// (not (< right left))`, each comparison computing its operands afresh:
//
//   start:      code of right, then code of left        (the first comparison's operands)
//   first_sub:  sub; select 1 0; select 0 1; jumpleq F
//               code of left, then code of right        (the same code again)
//               sub; select 1 0; select 0 1; jumpleq F
//               push 1; jump end; F: push 0
//   end:
//
// It is 1 when neither comparison holds: when right - left, wrapped, is 0 or -2^31, which is
// when the low 31 bits of left - right are 0.
struct Equality {
    int start = 0;      // the first instruction of the right operand's first code
    int left = 0;       // the first instruction of the left operand's first code
    int first_sub = 0;  // the first comparison's sub: the two values are on the stack here
    int end = 0;        // one past the sequence
};

// The value of `== left right` from the two values, as the sequence computes it.
constexpr bool equal(int left, int right) {
    return ((static_cast<unsigned>(left) - static_cast<unsigned>(right)) & 0x7fffffffu) == 0;
}

// Every `==` of `program` that can be run as its meaning, in order of first_sub. `depths` is
// the depth each instruction is reached with (from follow_stack_depths; a negative depth where
// none), `references` the count of jumps and entries that land on each index. An equality
// qualifies when
//   - its skeleton is exact, and only its own jumps land inside it (its operands' code may
//     jump within itself);
//   - each operand's code is made of push, load, add, sub and jumps within itself, pushes one
//     value and reads nothing it did not push, so that both copies compute the same value
//     from the same memory (its first copy may fault; the second then never runs);
//   - the second copies are the first ones again, instruction by instruction.
std::vector<Equality> find_equalities(const Program& program,
                                      const std::vector<std::int64_t>& depths,
                                      const std::vector<int>& references);

}  // namespace vmlab::code_shapes
