// The reference stack machine on compiled loops: time per executed instruction and per pass.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "bench_support.h"
#include "compiler/compiler.h"
#include "compiler/frontend.h"
#include "vm/stackmachine/stackmachine.h"

namespace {

using namespace vmlab;

using bench::compile;
using bench::executed_instructions;

// Compiling and counting the instructions happen once, before the timed loop. Each timed iteration
// then covers building a machine and its output stream, loading the program and interpreting it,
// so set-up cost is part of every figure.
void run_program(benchmark::State& state, const std::string& source, std::int64_t passes) {
    const auto program = compile(source);
    const std::uint64_t instructions = executed_instructions(program);
    for (auto _ : state) {
        std::ostringstream out;
        stackmachine vm(&out);
        vm.set_program_text(program);
        vm.interpret();
        // Marks the final stack as used, so that the optimizer cannot treat the run's result as
        // dead.
        benchmark::DoNotOptimize(vm.vm_stack.data());
    }
    using benchmark::Counter;
    // The rate flag multiplies the count by the iterations and divides by the elapsed time; the
    // invert flag turns that into seconds per instruction. A run of 1,000,000 instructions taking
    // 5 ms would show as 5 ns.
    state.counters["per_instruction"] = Counter(
        static_cast<double>(instructions), Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["per_iteration"] =
        Counter(static_cast<double>(passes), Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["instructions"] = static_cast<double>(instructions);
}

void Countdown(benchmark::State& state) {
    const auto n = state.range(0);
    // Operators stand before their operands: the loop runs while 0 < i and takes 1 from i, so n =
    // 3 makes passes at 3, 2 and 1.
    run_program(state, "var i i = " + std::to_string(n) + " while < 0 i i = - i 1", n);
}
BENCHMARK(Countdown)->Arg(1000000)->Unit(benchmark::kMillisecond);

void Sum(benchmark::State& state) {
    const auto n = state.range(0);
    run_program(state,
                "var i var s i = " + std::to_string(n) + " s = 0 while < 0 i s = + s i i = - i 1",
                n);
}
BENCHMARK(Sum)->Arg(1000000)->Unit(benchmark::kMillisecond);

void Compile(benchmark::State& state) {
    std::string source = "var i var s i = 10 s = 0 ";
    for (int k = 0; k < 1000; ++k)
        source += "s = + s - i 1 x = and < s 100 not == i 3 ";
    for (auto _ : state)
        benchmark::DoNotOptimize(compile(source));
    // The total over all iterations, from which the library reports source bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(Compile)->Unit(benchmark::kMillisecond);

}  // namespace
