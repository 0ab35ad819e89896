/*
 * Checks stack machine bytecode without running it and works out the stack depth at each
 * instruction. verify passes one Findings through the structure check and, at the compiler-shape
 * level, the depth check, then returns the single problem it kept. stack_depths makes the same
 * strict walk from instruction 0 at depth 0, so its numbers agree with what verify judged. Both
 * test the program's length before anything else, because instruction indices are ints.
 */
#include "analysis/verify.h"

#include <climits>
#include <cstddef>
#include <cstdint>

#include "vm/stackmachine/stack_flow.h"

namespace vmlab {

namespace {

using Program = std::vector<StackmachineInstruction>;

bool is_jump(const StackmachineInstruction& instruction) {
    return instruction.type == StackmachineInstruction::Jump ||
           instruction.type == StackmachineInstruction::Jumpleq;
}

std::string values(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " value" : " values");
}

// Keeps the problem with the lowest index of all those reported to it.
class Findings {
public:
    // The comparison is strict, so of two problems at one index the earlier report stays: after
    // reports at 7, 3 and 3, the first one at 3 is kept. A structure problem therefore wins over a
    // depth problem at the same instruction.
    void report(int index, std::string message) {
        if (!first_ || index < first_->index)
            first_ = VerifyError{index, std::move(message)};
    }
    // Moves the kept error out, so it can be called only on an rvalue and is meant to be the last
    // use of the object.
    std::optional<VerifyError> first() && { return std::move(first_); }

private:
    std::optional<VerifyError> first_;
};

void check_structure(const Program& program, bool markers_allowed, Findings& findings) {
    const int length = static_cast<int>(program.size());
    for (int i = 0; i < length; ++i) {
        const StackmachineInstruction& instruction = program[static_cast<std::size_t>(i)];
        if (stackmachine_op_info(instruction.type) == nullptr) {
            findings.report(i, "unknown opcode " + std::to_string(instruction.type));
        } else if (is_jump(instruction) &&
                   (instruction.opt_data < 0 || instruction.opt_data > length)) {
            // With a length of 5, targets 0 to 5 pass, while -1 and 6 are reported here.
            findings.report(i, "jump target " + std::to_string(instruction.opt_data) +
                                   " outside the program (0 to " + std::to_string(length) + ")");
        } else if (!markers_allowed && instruction.type == StackmachineInstruction::JumpTarget) {
            findings.report(i, "label marker left in the program");
        }
    }
}

// The compiler-shape reading of the depth walk: every finding of the strict walk is a problem.
void check_depths(const Program& program, Findings& findings) {
    const stack_flow flow = follow_stack_depths(program, 0, 0, stack_rule::strict);
    for (const stack_flow_finding& found : flow.findings) {
        // The meaning of `other` depends on the kind: a second depth for two_depths, but the
        // number of values the instruction takes for short_stack.
        switch (found.kind) {
            case stack_flow_finding::two_depths:
                findings.report(found.index, "reached with stack depth " +
                                                 std::to_string(found.other) + " and with " +
                                                 std::to_string(found.depth));
                break;
            case stack_flow_finding::short_stack:
                findings.report(found.index, "takes " + values(found.other) + " from a stack of " +
                                                 values(found.depth));
                break;
            case stack_flow_finding::ends_deep:
                findings.report(found.index,
                                "program ends with " + values(found.depth) + " on the stack");
                break;
            case stack_flow_finding::halts_deep:
                findings.report(found.index, "halts with " + values(found.depth) + " on the stack");
                break;
        }
    }
}

}  // namespace

std::optional<VerifyError> verify(const Program& program, VerifyLevel level) {
    // Indices are ints, in the machine as here.
    if (program.size() > static_cast<std::size_t>(INT_MAX))
        return VerifyError{INT_MAX, "program too long"};
    Findings findings;
    const bool shape = level == VerifyLevel::compiler_shape;
    check_structure(program, !shape, findings);
    // Runs even when the structure check has reported something, since a depth problem at a lower
    // index must replace it.
    if (shape)
        check_depths(program, findings);
    return std::move(findings).first();
}

std::vector<int> stack_depths(const Program& program) {
    // Even a program too long to analyse gets one entry per instruction, all -1, so a caller can
    // still index the result by instruction.
    if (program.size() > static_cast<std::size_t>(INT_MAX))
        return std::vector<int>(program.size(), -1);
    const stack_flow flow = follow_stack_depths(program, 0, 0, stack_rule::strict);
    // A depth never exceeds the number of instructions walked, so it fits an int.
    std::vector<int> depths;
    depths.reserve(flow.depths.size());
    for (const std::int64_t depth : flow.depths)
        depths.push_back(static_cast<int>(depth));
    return depths;
}

}  // namespace vmlab
