// The fast engine against the reference machine on compiled loops, and what each of its
// techniques buys: the same program run with the techniques added one at a time.
//
// Counters: ns_per_iteration is the time of one pass of the innermost loop body;
// ns_per_instruction divides the time by the bytecode instructions the reference machine
// runs for the same program.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "bench_support.h"
#include "compiler/compiler.h"
#include "compiler/frontend.h"
#include "vm/fast/fast_stackmachine.h"

namespace {

using vmlab::fast_stackmachine;
using Dispatch = fast_stackmachine::dispatch;

constexpr std::int64_t iterations = 10'000'000;

struct Workload {
    std::string source;
    std::int64_t loop_iterations;
};

Workload countdown() {
    return {"var i i = " + std::to_string(iterations) + " while < 0 i i = - i 1", iterations};
}

Workload sum() {
    return {"var i var s i = " + std::to_string(iterations) + " while < 0 i s = + s i i = - i 1",
            iterations};
}

// 1000 passes of an outer loop, each running an inner loop 10000 times.
Workload nested() {
    return {
        "var i var j var s i = 1000 while < 0 i i = - i 1 j = 10000 "
        "while < 0 j j = - j 1 s = + s j",
        iterations};
}

using vmlab::bench::compile;

std::int64_t reference_instructions(const std::vector<vmlab::StackmachineInstruction>& program) {
    return static_cast<std::int64_t>(vmlab::bench::executed_instructions(program));
}

void report(benchmark::State& state, const Workload& workload, std::int64_t instructions) {
    const auto per = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
    state.counters["ns_per_iteration"] =
        benchmark::Counter(static_cast<double>(workload.loop_iterations), per);
    state.counters["ns_per_instruction"] =
        benchmark::Counter(static_cast<double>(instructions), per);
}

void reference(benchmark::State& state, Workload (*make)()) {
    const Workload workload = make();
    const auto program = compile(workload.source);
    for (auto _ : state) {
        std::ostringstream out;
        vmlab::stackmachine machine(&out);
        machine.set_program_text(program);
        machine.interpret();
        benchmark::DoNotOptimize(machine.memory[1]);
    }
    report(state, workload, reference_instructions(program));
}

void fast(benchmark::State& state, Workload (*make)(), fast_stackmachine::options options) {
    const Workload workload = make();
    const auto program = compile(workload.source);
    for (auto _ : state) {
        std::ostringstream out;
        fast_stackmachine machine(&out, options);
        machine.set_program_text(program);
        machine.interpret();
        benchmark::DoNotOptimize(machine.memory[1]);
    }
    report(state, workload, reference_instructions(program));
}

// The techniques in the order they are added: the switch loop over the translated code
// (cached top, no stack checks), threaded dispatch, superinstructions, branch threading.
const fast_stackmachine::options plain_switch{Dispatch::switched, {false, false}};
const fast_stackmachine::options threaded{Dispatch::threaded, {false, false}};
const fast_stackmachine::options fused{Dispatch::threaded, {true, false}};
const fast_stackmachine::options all{Dispatch::threaded, {true, true}};
const fast_stackmachine::options all_switched{Dispatch::switched, {true, true}};

#define VMLAB_WORKLOAD(name)                                                                     \
    BENCHMARK_CAPTURE(reference, name, name)->Unit(benchmark::kMillisecond);                     \
    BENCHMARK_CAPTURE(fast, name##_1_switch, name, plain_switch)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(fast, name##_2_threaded, name, threaded)->Unit(benchmark::kMillisecond);   \
    BENCHMARK_CAPTURE(fast, name##_3_fused, name, fused)->Unit(benchmark::kMillisecond);         \
    BENCHMARK_CAPTURE(fast, name##_4_branch_threaded, name, all)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(fast, name##_all_but_switch, name, all_switched)                           \
        ->Unit(benchmark::kMillisecond);

VMLAB_WORKLOAD(countdown)
VMLAB_WORKLOAD(sum)
VMLAB_WORKLOAD(nested)

}  // namespace
