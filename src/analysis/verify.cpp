#include "analysis/verify.h"

#include <climits>
#include <cstddef>

namespace vmlab {

namespace {

using Program = std::vector<StackmachineInstruction>;

bool is_jump(const StackmachineInstruction& instruction) {
    return instruction.type == StackmachineInstruction::Jump ||
           instruction.type == StackmachineInstruction::Jumpleq;
}

std::string values(int count) {
    return std::to_string(count) + (count == 1 ? " value" : " values");
}

// Keeps the problem with the lowest index of all those reported to it.
class Findings {
public:
    void report(int index, std::string message) {
        if (!first_ || index < first_->index)
            first_ = VerifyError{index, std::move(message)};
    }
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
            findings.report(i, "jump target " + std::to_string(instruction.opt_data) +
                                   " outside the program (0 to " + std::to_string(length) + ")");
        } else if (!markers_allowed && instruction.type == StackmachineInstruction::JumpTarget) {
            findings.report(i, "label marker left in the program");
        }
    }
}

// Abstract interpretation of the stack depth: a worklist over the control-flow graph from
// instruction 0 at depth 0. Each instruction is analysed once, with the first depth that
// reaches it; a second, different depth is a finding, not a new state, so the walk is linear.
class DepthAnalysis {
public:
    DepthAnalysis(const Program& program, Findings* findings)
        : program_(program),
          length_(static_cast<int>(program.size())),
          depths_(program.size(), -1),
          findings_(findings) {}

    std::vector<int> run() && {
        reach(0, 0, 0);
        while (!pending_.empty()) {
            const int index = pending_.back();
            pending_.pop_back();
            step(index);
        }
        return std::move(depths_);
    }

private:
    const Program& program_;
    int length_;
    std::vector<int> depths_;
    std::vector<int> pending_;
    Findings* findings_;  // null when only the depths are wanted

    void report(int index, std::string message) {
        if (findings_ != nullptr)
            findings_->report(index, std::move(message));
    }

    // Control arrives at `target` with `depth` values, coming from instruction `from`.
    void reach(int target, int depth, int from) {
        if (target == length_) {
            if (depth != 0)
                report(from, "program ends with " + values(depth) + " on the stack");
            return;
        }
        if (target < 0 || target > length_)
            return;  // the structural check reports it
        int& known = depths_[static_cast<std::size_t>(target)];
        if (known == -1) {
            known = depth;
            pending_.push_back(target);
        } else if (known != depth) {
            report(target, "reached with stack depth " + std::to_string(known) + " and with " +
                               std::to_string(depth));
        }
    }

    void step(int index) {
        const StackmachineInstruction& instruction = program_[static_cast<std::size_t>(index)];
        const StackmachineOpInfo* info = stackmachine_op_info(instruction.type);
        if (info == nullptr)
            return;  // the structural check reports it; nothing is known past it
        const int depth = depths_[static_cast<std::size_t>(index)];
        if (depth < info->pops) {
            report(index, "takes " + values(info->pops) + " from a stack of " + values(depth));
            return;
        }
        const int after = depth - info->pops + info->pushes;
        switch (instruction.type) {
            case StackmachineInstruction::Jump: reach(instruction.opt_data, after, index); break;
            case StackmachineInstruction::Jumpleq:
                reach(index + 1, after, index);
                reach(instruction.opt_data, after, index);
                break;
            case StackmachineInstruction::Halt:
                if (after != 0)
                    report(index, "halts with " + values(after) + " on the stack");
                break;
            default: reach(index + 1, after, index); break;
        }
    }
};

}  // namespace

std::optional<VerifyError> verify(const Program& program, VerifyLevel level) {
    // Indices are ints, in the machine as here.
    if (program.size() > static_cast<std::size_t>(INT_MAX))
        return VerifyError{INT_MAX, "program too long"};
    Findings findings;
    const bool shape = level == VerifyLevel::compiler_shape;
    check_structure(program, !shape, findings);
    if (shape)
        DepthAnalysis(program, &findings).run();
    return std::move(findings).first();
}

std::vector<int> stack_depths(const Program& program) {
    if (program.size() > static_cast<std::size_t>(INT_MAX))
        return std::vector<int>(program.size(), -1);
    return DepthAnalysis(program, nullptr).run();
}

}  // namespace vmlab
