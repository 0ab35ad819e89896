/*
 * Computes how deep the operand stack is before each instruction by simulating only stack effects,
 * never values. A single-step function turns one depth into the next, another names where control
 * can go, and the walk joins them through a list of pending indices. The depth table doubles as
 * the record of what was already visited, so a depth has to be stored before its index is queued.
 */
#include "vm/stackmachine/stack_flow.h"

#include <cstddef>

namespace vmlab {

stack_step step_at(const StackmachineInstruction& instruction, std::int64_t depth,
                   stack_rule rule) {
    const StackmachineOpInfo* info = stackmachine_op_info(instruction.type);
    // The machine rule carries on with the depth unchanged; the strict rule stops.
    if (info == nullptr)  // the machine passes over it; nothing is known about it otherwise
        return {rule == stack_rule::strict, depth};
    // With 2 pops and 1 push, depth 3 becomes 2, while depth 1 falls through to the short-stack
    // cases.
    if (depth >= info->pops)
        return {false, depth - info->pops + info->pushes};
    if (rule == stack_rule::machine && info->when_short == StackmachineShortStack::Nothing)
        return {false, depth};
    return {true, depth};
}

stack_successors successors_of(const StackmachineInstruction& instruction) {
    switch (instruction.type) {
        case StackmachineInstruction::Jump: return {false, true};
        case StackmachineInstruction::Jumpleq: return {true, true};
        case StackmachineInstruction::Halt: return {false, false};
        default: return {};
    }
}

namespace {

using I = StackmachineInstruction;
using Program = std::vector<StackmachineInstruction>;

class Walk {
public:
    Walk(const Program& program, stack_rule rule)
        : program_(program), length_(static_cast<int>(program.size())), rule_(rule) {
        flow_.depths.assign(program.size(), unreached_depth);
    }

    // Callable only on a temporary, because the result is moved out and the walk is spent
    // afterwards.
    stack_flow run(int entry, std::int64_t depth) && {
        flow_.deepest = depth;
        reach(entry, depth, entry);
        while (!pending_.empty()) {
            const int index = pending_.back();
            pending_.pop_back();
            walk(index);
        }
        return std::move(flow_);
    }

private:
    const Program& program_;
    const int length_;
    const stack_rule rule_;
    stack_flow flow_;
    std::vector<int> pending_;

    void find(stack_flow_finding::kind_t kind, int index, std::int64_t depth,
              std::int64_t other = 0) {
        flow_.findings.push_back({kind, index, depth, other});
    }

    // Control arrives at `target` with `depth` values, coming from instruction `from`.
    void reach(int target, std::int64_t depth, int from) {
        // This has to come before the lookup below: `depths` has no slot for `length_`.
        if (target == length_) {
            if (depth != 0)
                find(stack_flow_finding::ends_deep, from, depth);
            return;
        }
        if (target < 0 || target > length_)
            return;
        std::int64_t& known = flow_.depths[static_cast<std::size_t>(target)];
        // Only the first arrival queues an index, which is what ends the walk on loops.
        if (known == unreached_depth) {
            known = depth;
            pending_.push_back(target);
        } else if (known != depth) {
            flow_.one_depth_each = false;
            find(stack_flow_finding::two_depths, target, depth, known);
        }
    }

    void walk(int index) {
        const I& instruction = program_[static_cast<std::size_t>(index)];
        const std::int64_t depth = flow_.depths[static_cast<std::size_t>(index)];
        const StackmachineOpInfo* info = stackmachine_op_info(instruction.type);
        if (info == nullptr)
            flow_.opcodes_known = false;
        const stack_step step = step_at(instruction, depth, rule_);
        if (step.stops) {
            // An unknown opcode has no pop count to report, so it shows up only through
            // `opcodes_known`.
            if (info != nullptr)
                find(stack_flow_finding::short_stack, index, depth, info->pops);
            return;
        }
        if (step.after > flow_.deepest)
            flow_.deepest = step.after;
        const stack_successors next = successors_of(instruction);
        if (next.next)
            reach(index + 1, step.after, index);
        if (next.operand)
            reach(instruction.opt_data, step.after, index);
        // A halt has no successors, so `reach` never gets to check its leftover values.
        if (instruction.type == I::Halt && step.after != 0)
            find(stack_flow_finding::halts_deep, index, step.after);
    }
};

}  // namespace

stack_flow follow_stack_depths(const Program& program, int entry, std::int64_t entry_depth,
                               stack_rule rule) {
    return Walk(program, rule).run(entry, entry_depth);
}

bool only_forward_jumps(const Program& program) {
    for (std::size_t index = 0; index < program.size(); ++index) {
        const auto type = program[index].type;
        // Both sides are widened to signed 64 bits so that a target of -1 compares as backward
        // instead of as a huge unsigned index. At index 5, target 5 fails and target 6 passes.
        if ((type == StackmachineInstruction::Jump || type == StackmachineInstruction::Jumpleq) &&
            static_cast<std::int64_t>(program[index].opt_data) <= static_cast<std::int64_t>(index))
            return false;
    }
    return true;
}

}  // namespace vmlab
