// The stack depth along every path of a stack-machine program, read from the instruction
// table's stack effects: one walk for every user, each with its own policy on what it finds.
//
// A worklist over the control-flow graph from one entry at one depth. Each instruction is
// walked once, with the first depth that reaches it; a second, different depth is recorded as a
// finding rather than walked again, so the walk is linear in the program. Nothing is known past
// an instruction that stops on a short stack or has an opcode outside the instruction set, so
// the walk does not go on from there.
#pragma once

#include <cstdint>
#include <vector>

#include "vm/stackmachine/stackmachine_instructionset.h"

namespace vmlab {

// How a short stack is read: as the machine runs it, or as a mistake wherever it happens.
enum class stack_rule {
    machine,  // Copy, Over and Swap on too few values do nothing; the others stop there
    strict,   // every instruction that finds fewer values than it takes stops the walk
};

inline constexpr std::int64_t unreached_depth = -1;

// One instruction run at a known depth.
struct stack_step {
    bool stops = false;      // a short stack (or an unknown opcode under the strict rule)
    std::int64_t after = 0;  // the depth once it has run, when it does not stop
};

stack_step step_at(const StackmachineInstruction& instruction, std::int64_t depth, stack_rule rule);

// Where control goes once an instruction has run without stopping: on to the next index, to
// the instruction's operand, or both (a Halt goes nowhere). A target outside the program ends
// the run there.
struct stack_successors {
    bool next = true;
    bool operand = false;
};

stack_successors successors_of(const StackmachineInstruction& instruction);

struct stack_flow_finding {
    enum kind_t {
        two_depths,   // `index` is reached with `depth` and, first, with `other`
        short_stack,  // `index` takes `other` values from a stack of `depth`
        ends_deep,    // control leaves past the end from `index` with `depth` values
        halts_deep,   // the halt at `index` stops with `depth` values
    };
    kind_t kind;
    int index;
    std::int64_t depth;
    std::int64_t other = 0;
};

struct stack_flow {
    // The depth before each instruction, unreached_depth where no walked path reaches it; the
    // first depth found where there are two.
    std::vector<std::int64_t> depths;
    // The deepest the stack gets on the walked paths, the entry depth included.
    std::int64_t deepest = 0;
    // In the order the walk met them.
    std::vector<stack_flow_finding> findings;
    // False when some instruction is reached with two depths.
    bool one_depth_each = true;
    // False when an opcode outside the instruction set was walked.
    bool opcodes_known = true;
};

// Walks `program` from `entry` with `entry_depth` values on the stack. Jumps whose target lies
// outside 0..length end their path, as does the end of the program. The program holds fewer
// than INT_MAX instructions.
stack_flow follow_stack_depths(const std::vector<StackmachineInstruction>& program, int entry,
                               std::int64_t entry_depth, stack_rule rule);

// True when no jump goes back (to its own index or before it): control then only goes
// forward, and every instruction runs at most once whatever the entry.
bool only_forward_jumps(const std::vector<StackmachineInstruction>& program);

}  // namespace vmlab
