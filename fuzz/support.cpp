#include "support.h"

#include <string>

#include "analysis/verify.h"

namespace vmlab::fuzz {

void run_verified(ReusedStackmachine& runner, const std::vector<StackmachineInstruction>& program) {
    const std::vector<int> depths = stack_depths(program);
    const bool limited = runner.run(program, [&depths](const stackmachine& machine) {
        const int expected = depths[static_cast<std::size_t>(machine.instruction_counter)];
        check(expected >= 0, "a verified program ran an instruction the analysis never reached",
              std::to_string(machine.instruction_counter));
        check(machine.vm_stack.size() == static_cast<std::size_t>(expected),
              "stack depth differs from the verifier's",
              "at " + std::to_string(machine.instruction_counter) + ": " +
                  std::to_string(machine.vm_stack.size()) + " vs " + std::to_string(expected));
    });
    const stackmachine& machine = runner.machine();
    check(!machine.exception_set || machine.exception_type != stackmachine::STACK_POP_FROM_EMPTY,
          "a verified program faulted on an empty stack");
    if (!limited && !machine.exception_set)
        check(machine.vm_stack.empty(), "a verified program ended with values on the stack");
}

void run_unverified(ReusedStackmachine& runner,
                    const std::vector<StackmachineInstruction>& program) {
    runner.run(program, [](const stackmachine&) {});
}

}  // namespace vmlab::fuzz
