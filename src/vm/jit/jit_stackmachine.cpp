#include "vm/jit/jit_stackmachine.h"

#include "vm/jit/ir/compile.h"
#include "vm/jit/target/target.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

namespace vmlab {

bool jit_stackmachine::available() {
    return make_host_target() != nullptr;
}

jit_stackmachine::jit_stackmachine(std::ostream* vm_out)
    : jit_stackmachine(vm_out, jit_options{}) {}

jit_stackmachine::jit_stackmachine(std::ostream* vm_out, jit_options chosen, int memory_cells)
    : fast_stackmachine(vm_out, {}, memory_cells), jit_options_(std::move(chosen)) {}

jit_stackmachine::~jit_stackmachine() = default;

namespace {

// A long program without a backward jump runs each instruction at most once, so translating it
// costs more than interpreting it; below this length the translation is too quick to matter.
constexpr std::size_t straight_line_limit = 10000;

bool worth_translating(const std::vector<StackmachineInstruction>& program) {
    if (program.size() <= straight_line_limit)
        return true;
    for (std::size_t index = 0; index < program.size(); ++index) {
        const auto type = program[index].type;
        if ((type == StackmachineInstruction::Jump || type == StackmachineInstruction::Jumpleq) &&
            static_cast<std::int64_t>(program[index].opt_data) <= static_cast<std::int64_t>(index))
            return true;
    }
    return false;
}

}  // namespace

bool jit_stackmachine::translate(const JitLimits& limits) {
    // The machine code checks and folds its addresses against the full memory: a machine made
    // with less runs on the fast engine, which keeps to any size.
    if (memory_cells() != machine_memory_cells)
        return false;
    if (!worth_translating(instructions))
        return false;
    std::optional<JitProgram> program;
    // The translator has a back end for x86-64 alone; elsewhere the pipeline, onto the target,
    // is the way to native code.
    const std::unique_ptr<JitEmitter> emitter =
        jit_options_.pipeline ? nullptr : make_host_emitter();
    if (emitter) {
        program =
            translate_for_jit(instructions, instruction_counter, vm_stack.size(), *emitter, limits);
    } else {
        const std::unique_ptr<Target> target = make_host_target();
        if (!target)
            return false;
        program = compile_for_target(instructions, instruction_counter, vm_stack.size(), *target,
                                     limits, jit_options_.passes);
    }
    if (!program)
        return false;
    code_ = std::move(program->code);
    code_stack_limit_ = program->stack_limit;
    if (!jit_options_.perf_map.empty())
        write_perf_map(*code_);
    return true;
}

void jit_stackmachine::interpret() {
    ran_native_ = false;
    if (!running())
        return;
    if (!translate({})) {
        fast_stackmachine::interpret();
        return;
    }
    ran_native_ = true;
    run_native(code_stack_limit_, 0);
}

run_end jit_stackmachine::run_within(const run_limits& limits) {
    ran_native_ = false;
    if (!running())
        return fast_stackmachine::run_within(limits);
    const bool counted = limits.max_steps != no_step_limit;
    if (!translate({counted, limits.max_stack}))
        return fast_stackmachine::run_within(limits);
    ran_native_ = true;
    // The code counts in signed 64 bits: a budget past 2^62 steps runs with 2^62, and the rest is
    // added back where it settles.
    constexpr std::uint64_t most_counted = std::uint64_t{1} << 62;
    const std::uint64_t counted_steps = std::min(limits.max_steps, most_counted);
    const auto [end, steps_left] = run_native(code_stack_limit_, counted_steps);
    if (end == JitEnd::settle)
        return stackmachine::run_within(
            {counted ? steps_left + (limits.max_steps - counted_steps) : no_step_limit,
             limits.max_stack});
    return this->end().value_or(run_end::ran_out);
}

// Generated code cannot let an exception pass (it has no unwind information), so one thrown by
// the output stream is held here, the code told to stop, and the exception thrown again once the
// code has returned.
int jit_stackmachine::print(void* machine, int value) {
    auto& self = *static_cast<jit_stackmachine*>(machine);
    try {
        *self.vm_out << value;
        return 0;
    } catch (...) {
        self.print_error_ = std::current_exception();
        return 1;
    }
}

std::pair<JitEnd, std::uint64_t> jit_stackmachine::run_native(std::size_t stack_limit,
                                                              std::uint64_t steps) {
    std::vector<int> stack(stack_limit + 1, 0);
    std::copy(vm_stack.begin(), vm_stack.end(), stack.begin());
    JitContext context{memory, stack.data(), this, &jit_stackmachine::print, 0, 0, 0, steps};
    print_error_ = nullptr;
    code_->run(context);

    vm_stack.assign(stack.begin(), stack.begin() + context.depth);
    instruction_counter = context.counter;
    const auto end = static_cast<JitEnd>(context.end);
    switch (end) {
        case JitEnd::ran_out:
        case JitEnd::settle: break;
        case JitEnd::halted: not_halted = false; break;
        case JitEnd::stack_fault:
            exception_set = true;
            exception_type = STACK_POP_FROM_EMPTY;
            break;
        case JitEnd::memory_fault:
            exception_set = true;
            exception_type = MEMORY_OUT_OF_BOUNDS;
            break;
    }
    if (print_error_)
        std::rethrow_exception(std::exchange(print_error_, nullptr));
    return {end, context.steps};
}

void jit_stackmachine::write_perf_map(const JitCode& code) const {
    std::ofstream map(jit_options_.perf_map, std::ios::app);
    char line[96];
    std::snprintf(line, sizeof line, "%" PRIxPTR " %zx vmlab_bytecode\n",
                  reinterpret_cast<std::uintptr_t>(code.start()), code.size());
    map << line;
}

}  // namespace vmlab
