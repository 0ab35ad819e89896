// A static check of stack-machine bytecode, run before a program from outside is trusted.
//
// Two levels. The basic check finds what is broken on any reading: an opcode outside the
// instruction set, or a Jump/Jumpleq whose target lies outside 0..length (length being the
// position just past the last instruction, where a run ends). The compiler-shape check adds
// what the code generator guarantees and hand-written code need not keep: no label marker is
// left, and an abstract interpretation of the stack depth over the control-flow graph, from
// depth 0 at instruction 0, finds every reachable instruction reached with one depth, no
// instruction that takes more values than the stack holds on some path (Copy, Over and Swap
// included, although the machine lets them pass), and an empty stack wherever the program ends.
// Code that passes it never stops on a stack fault, and each statement of the code generator
// leaves the stack as deep as it found it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vm/stackmachine/stackmachine_instructionset.h"

namespace vmlab {

struct VerifyError {
    int index;  // the instruction the problem concerns
    std::string message;
    friend bool operator==(const VerifyError&, const VerifyError&) = default;
};

enum class VerifyLevel {
    basic,           // opcodes and jump targets
    compiler_shape,  // basic, then no markers and one consistent stack depth
};

// The problem with the lowest instruction index, or nothing when the program passes.
std::optional<VerifyError> verify(const std::vector<StackmachineInstruction>& program,
                                  VerifyLevel level = VerifyLevel::compiler_shape);

// The stack depth each instruction is reached with, -1 where no path from instruction 0
// reaches it; a jump's depth is the depth before it runs. Where the compiler-shape check
// fails, an instruction keeps the first depth found for it and the analysis stops at the
// instruction that failed.
std::vector<int> stack_depths(const std::vector<StackmachineInstruction>& program);

}  // namespace vmlab
