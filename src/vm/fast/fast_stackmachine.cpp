#include "vm/fast/fast_stackmachine.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "util/wrapping.h"

namespace vmlab {

namespace {

inline bool in_memory(int address, int cells) {
    return address_in_memory(address, cells);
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

// What a run of the loop reads besides the stack, and for a counted run its budget, which it
// leaves as the run leaves it.
struct FastRun {
    int* memory;
    int memory_cells;
    std::ostream* out;
    std::int64_t budget = 0;
    bool out_of_budget = false;  // stopped at a block the budget could not cover
};

// Each loop returns the operation that ended the run, or with out_of_budget the one whose
// block was not entered. Counted or not is fixed per instantiation, so the uncounted loop
// carries nothing of the count.
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-label"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#ifdef _MSC_VER
#pragma warning(push)
#pragma warning(disable : 4102)  // a label only the counted loop goes to
#endif

// The state both loops hold in locals, so that the compiler keeps it in registers across the
// operations of fast_loop.inc, which name it; and the way out of both, which stores it back,
// with the weighing of a counted way near the end of the budget before it: the way's charge
// from the table, and a stop at its checkpoint when what is left cannot cover the checkpoint's
// need.
#define VMLAB_FAST_LOOP_STATE()                                                \
    const FastOp* const code = program.code.data();                            \
    [[maybe_unused]] const FastCharge* const charges = program.charges.data(); \
    int* const memory = run.memory;                                            \
    const int memory_cells = run.memory_cells;                                 \
    std::ostream* const out = run.out;                                         \
    [[maybe_unused]] const std::int64_t most_need = program.most_need;         \
    [[maybe_unused]] std::int64_t slack = run.budget - most_need;              \
    const FastOp* ip = code + program.entry;                                   \
    int* sp = stack.sp;                                                        \
    int tos = stack.tos;                                                       \
    [[maybe_unused]] int weighed_way = 0
#define VMLAB_FAST_LOOP_END()                                                        \
    weigh : {                                                                        \
        const FastCharge& charge = charges[ip - code];                               \
        slack += ip->charge[weighed_way] - charge.take[weighed_way];                 \
        const std::int64_t left = slack + most_need + charge.potential[weighed_way]; \
        ip = weighed_way != 0 ? ip->to : ip + 1;                                     \
        if (left >= charge.need[weighed_way])                                        \
            VMLAB_DISPATCH();                                                        \
        slack = left - most_need;                                                    \
    }                                                                                \
    out_of_budget:                                                                   \
    run.out_of_budget = true;                                                        \
    done:                                                                            \
    stack = {sp, tos};                                                               \
    run.budget = slack + most_need;                                                  \
    return ip

template <bool counted>
const FastOp* run_switched(const FastProgram& program, FastRun& run, FastStack& stack) {
    VMLAB_FAST_LOOP_STATE();
#define VMLAB_OP(name) case FastOp::name:
#define VMLAB_DISPATCH() goto dispatch
#define VMLAB_COUNTS(way) true
dispatch:
    switch (ip->kind) {
#include "vm/fast/fast_loop.inc"
    }
#undef VMLAB_OP
#undef VMLAB_COUNTS
    VMLAB_FAST_LOOP_END();
#undef VMLAB_DISPATCH
}

#if VMLAB_FAST_THREADING
#pragma GCC diagnostic ignored "-Wpedantic"
// Every operation ends in its own indirect jump to the next one's code, so the processor
// predicts each from its own history, and no bounds test or table lookup stands between them.
// Where the loop starts decides where each operation's code falls in the processor's fetch
// blocks, and with them how well its jumps are predicted: aligned, the loop's speed does not
// change with unrelated code placed before it (by up to a quarter, as measured).
template <bool counted>
__attribute__((aligned(64))) const FastOp* run_threaded(FastProgram& program, FastRun& run,
                                                        FastStack& stack) {
#define VMLAB_LABEL_ADDRESS(name, text, operands) &&op_##name,
    static const void* const labels[] = {VMLAB_FAST_OPS(VMLAB_LABEL_ADDRESS)};
#undef VMLAB_LABEL_ADDRESS
    for (FastOp& op : program.code)
        op.handler = labels[op.kind];

    VMLAB_FAST_LOOP_STATE();
#define VMLAB_OP(name) op_##name:
#define VMLAB_DISPATCH() goto * ip->handler
#define VMLAB_COUNTS(way) true
    VMLAB_DISPATCH();
#include "vm/fast/fast_loop.inc"
#undef VMLAB_OP
#undef VMLAB_COUNTS
    VMLAB_FAST_LOOP_END();
#undef VMLAB_DISPATCH
}

// The counted loop holds four copies of the operations, one for each pair of a branch's ways
// that count (bit 0 the way on, bit 1 the taken way): a way counts where it takes something
// or enters a checkpoint, and most ways do neither, so that their branches run as without a
// budget.
template <>
__attribute__((aligned(64))) const FastOp* run_threaded<true>(FastProgram& program, FastRun& run,
                                                              FastStack& stack) {
    constexpr bool counted = true;
#define VMLAB_LABEL_ADDRESS_0(name, text, operands) &&op_##name##_0,
#define VMLAB_LABEL_ADDRESS_1(name, text, operands) &&op_##name##_1,
#define VMLAB_LABEL_ADDRESS_2(name, text, operands) &&op_##name##_2,
#define VMLAB_LABEL_ADDRESS_3(name, text, operands) &&op_##name##_3,
    static const void* const labels[4][fast_ops.size()] = {{VMLAB_FAST_OPS(VMLAB_LABEL_ADDRESS_0)},
                                                           {VMLAB_FAST_OPS(VMLAB_LABEL_ADDRESS_1)},
                                                           {VMLAB_FAST_OPS(VMLAB_LABEL_ADDRESS_2)},
                                                           {VMLAB_FAST_OPS(VMLAB_LABEL_ADDRESS_3)}};
#undef VMLAB_LABEL_ADDRESS_0
#undef VMLAB_LABEL_ADDRESS_1
#undef VMLAB_LABEL_ADDRESS_2
#undef VMLAB_LABEL_ADDRESS_3
    for (std::size_t index = 0; index < program.code.size(); ++index) {
        FastOp& op = program.code[index];
        const FastCharge& charge = program.charges[index];
        std::size_t counts = 0;
        for (std::size_t way = 0; way < 2; ++way) {
            if (charge.take[way] != 0 || charge.need[way] >= 0)
                counts |= std::size_t{1} << way;
        }
        op.handler = labels[counts][op.kind];
    }

    VMLAB_FAST_LOOP_STATE();
#define VMLAB_DISPATCH() goto * ip->handler
#define VMLAB_LABEL_OF(name, copy) op_##name##_##copy
#define VMLAB_LABEL_EXPANDED(name, copy) VMLAB_LABEL_OF(name, copy)
#define VMLAB_OP(name) VMLAB_LABEL_EXPANDED(name, VMLAB_COPY) :
#define VMLAB_COUNTS(way) ((((VMLAB_COPY) >> (way)) & 1) != 0)
    VMLAB_DISPATCH();
#define VMLAB_COPY 0
#include "vm/fast/fast_loop.inc"
#undef VMLAB_COPY
#define VMLAB_COPY 1
#include "vm/fast/fast_loop.inc"
#undef VMLAB_COPY
#define VMLAB_COPY 2
#include "vm/fast/fast_loop.inc"
#undef VMLAB_COPY
#define VMLAB_COPY 3
#include "vm/fast/fast_loop.inc"
#undef VMLAB_COPY
#undef VMLAB_OP
#undef VMLAB_LABEL_EXPANDED
#undef VMLAB_LABEL_OF
#undef VMLAB_COUNTS
    VMLAB_FAST_LOOP_END();
#undef VMLAB_DISPATCH
}
#endif

#undef VMLAB_FAST_LOOP_STATE
#undef VMLAB_FAST_LOOP_END

#ifdef _MSC_VER
#pragma warning(pop)
#endif
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

fast_stackmachine::fast_stackmachine(std::ostream* vm_out) : fast_stackmachine(vm_out, options{}) {}

fast_stackmachine::fast_stackmachine(std::ostream* vm_out, options chosen, int memory_cells)
    : stackmachine(vm_out, memory_cells), options_(chosen) {}

void fast_stackmachine::interpret() {
    ran_translated_ = false;
    if (!running())
        return;
    std::optional<FastProgram> program =
        translate_for_fast(instructions, instruction_counter, vm_stack.size(), options_.techniques,
                           FastCounting{}, memory_cells());
    if (!program) {
        stackmachine::interpret();
        return;
    }
    ran_translated_ = true;
    run_translation(*program);
}

run_end fast_stackmachine::run_within(const run_limits& limits) {
    ran_translated_ = false;
    // A stack already past the limit stops after the first step, whatever it is.
    if (!running() || vm_stack.size() > limits.max_stack)
        return stackmachine::run_within(limits);
    std::optional<FastProgram> program =
        translate_for_fast(instructions, instruction_counter, vm_stack.size(), options_.techniques,
                           FastCounting{true, limits.max_stack}, memory_cells());
    // A budget past 2^62 steps is never spent (and leaves room for the loop's arithmetic).
    constexpr std::uint64_t never_spent = std::uint64_t{1} << 62;
    std::int64_t budget = static_cast<std::int64_t>(std::min(limits.max_steps, never_spent));
    if (!program || budget < program->entry_need)
        return stackmachine::run_within(limits);
    ran_translated_ = true;
    budget -= program->entry_take;
    if (run_translation(*program, &budget))
        return stackmachine::run_within({static_cast<std::uint64_t>(budget), limits.max_stack});
    if (stopped_at_stack_limit_)
        return run_end::stack_limit;
    return end().value_or(run_end::ran_out);
}

bool fast_stackmachine::run_translation(FastProgram& program, std::int64_t* budget) {
    // Every value below the top goes one slot up, behind the spare slot base[0].
    std::vector<int> stack(program.stack_limit + 2, 0);
    int* const base = stack.data();
    const std::size_t depth = vm_stack.size();
    for (std::size_t index = 0; index + 1 < depth; ++index)
        base[index + 1] = vm_stack[index];
    FastStack top{base + depth, depth > 0 ? vm_stack.back() : 0};

    link_targets(program);
    const bool threaded = VMLAB_FAST_THREADING && options_.how == dispatch::threaded;
    FastRun run{memory, memory_cells(), vm_out, budget != nullptr ? *budget : 0};
    const FastOp* end = nullptr;
#if VMLAB_FAST_THREADING
    if (threaded)
        end = budget != nullptr ? run_threaded<true>(program, run, top)
                                : run_threaded<false>(program, run, top);
#endif
    if (!threaded)
        end = budget != nullptr ? run_switched<true>(program, run, top)
                                : run_switched<false>(program, run, top);
    if (budget != nullptr)
        *budget = run.budget;

    const std::size_t end_depth = static_cast<std::size_t>(top.sp - base);
    vm_stack.clear();
    if (end_depth > 0) {
        vm_stack.assign(base + 1, base + end_depth);
        vm_stack.push_back(top.tos);
    }

    stopped_at_stack_limit_ = false;
    if (run.out_of_budget) {
        instruction_counter =
            program.charges[static_cast<std::size_t>(end - program.code.data())].origin;
        return true;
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
        case FastOp::StackStop: stopped_at_stack_limit_ = true; break;
        default: break;  // Exit: the counter has left the program
    }
    return false;
}

}  // namespace vmlab
