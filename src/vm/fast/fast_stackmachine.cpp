#include "vm/fast/fast_stackmachine.h"

#include <cstddef>

#include "util/wrapping.h"

namespace vmlab {

namespace {

inline bool in_memory(int address) {
    return address_in_memory(address);
}

// The stack between runs of the loop: sp one past the last value below the top, which is tos.
// base[0] is a spare slot, so that pushing onto an empty stack needs no test.
struct FastStack {
    int* sp;
    int tos;
};

// Branch targets become addresses once the code no longer moves.
void link_targets(FastProgram& program) {
    FastOp* const code = program.code.data();
    for (FastOp& op : program.code)
        op.to = code + op.target;
}

// Each loop returns the operation that ended the run.

const FastOp* run_switched(const FastProgram& program, int* memory, std::ostream* out,
                           FastStack& stack) {
    const FastOp* ip = program.code.data() + program.entry;
    int* sp = stack.sp;
    int tos = stack.tos;
#define VMLAB_OP(name) case FastOp::name:
#define VMLAB_DISPATCH() goto dispatch
dispatch:
    switch (ip->kind) {
#include "vm/fast/fast_loop.inc"
    }
#undef VMLAB_OP
#undef VMLAB_DISPATCH
done:
    stack = {sp, tos};
    return ip;
}

#if VMLAB_FAST_THREADING
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
// Every operation ends in its own indirect jump to the next one's code, so the processor
// predicts each from its own history, and no bounds test or table lookup stands between them.
const FastOp* run_threaded(FastProgram& program, int* memory, std::ostream* out, FastStack& stack) {
#define VMLAB_LABEL_ADDRESS(name, text, operands) &&op_##name,
    static const void* const labels[] = {VMLAB_FAST_OPS(VMLAB_LABEL_ADDRESS)};
#undef VMLAB_LABEL_ADDRESS
    for (FastOp& op : program.code)
        op.handler = labels[op.kind];

    const FastOp* ip = program.code.data() + program.entry;
    int* sp = stack.sp;
    int tos = stack.tos;
#define VMLAB_OP(name) op_##name:
#define VMLAB_DISPATCH() goto * ip->handler
    VMLAB_DISPATCH();
#include "vm/fast/fast_loop.inc"
#undef VMLAB_OP
#undef VMLAB_DISPATCH
done:
    stack = {sp, tos};
    return ip;
}
#pragma GCC diagnostic pop
#endif

}  // namespace

fast_stackmachine::fast_stackmachine(std::ostream* vm_out) : fast_stackmachine(vm_out, options{}) {}

fast_stackmachine::fast_stackmachine(std::ostream* vm_out, options chosen)
    : stackmachine(vm_out), options_(chosen) {}

int fast_stackmachine::memory_at(int address) const {
    return in_memory(address) ? memory[address] : 0;
}

void fast_stackmachine::interpret() {
    ran_translated_ = false;
    if (!running())
        return;
    std::optional<FastProgram> program =
        translate_for_fast(instructions, instruction_counter, vm_stack.size(), options_.techniques);
    if (!program) {
        stackmachine::interpret();
        return;
    }
    ran_translated_ = true;
    run_translation(*program);
}

void fast_stackmachine::run_translation(FastProgram& program) {
    // Every value below the top goes one slot up, behind the spare slot base[0].
    std::vector<int> stack(program.stack_limit + 2, 0);
    int* const base = stack.data();
    const std::size_t depth = vm_stack.size();
    for (std::size_t index = 0; index + 1 < depth; ++index)
        base[index + 1] = vm_stack[index];
    FastStack top{base + depth, depth > 0 ? vm_stack.back() : 0};

    link_targets(program);
    const bool threaded = VMLAB_FAST_THREADING && options_.how == dispatch::threaded;
    const FastOp* end = nullptr;
#if VMLAB_FAST_THREADING
    if (threaded)
        end = run_threaded(program, memory, vm_out, top);
#endif
    if (!threaded)
        end = run_switched(program, memory, vm_out, top);

    const std::size_t end_depth = static_cast<std::size_t>(top.sp - base);
    vm_stack.clear();
    if (end_depth > 0) {
        vm_stack.assign(base + 1, base + end_depth);
        vm_stack.push_back(top.tos);
    }

    instruction_counter = end->a;
    switch (end->kind) {
        case FastOp::Halt: not_halted = false; break;
        case FastOp::Fault:
            exception_set = true;
            exception_type = static_cast<exception>(end->b);
            break;
        case FastOp::Load:
        case FastOp::Store:
            exception_set = true;
            exception_type = MEMORY_OUT_OF_BOUNDS;
            break;
        default: break;  // Exit: the counter has left the program
    }
}

}  // namespace vmlab
