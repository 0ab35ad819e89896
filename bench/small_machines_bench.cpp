// Countdown loops on the byte-sized stack machine and the memory machine. The machines are built
// outside the timed region (each owns a 400 MB lazily zeroed block); only the run is timed, and
// ns_per_instruction divides that time by the instructions executed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>

#include "vm/bytesized-instructions/small-instructions-stackmachine.h"
#include "vm/memorymachine/memorymachine.h"

namespace {

using vmlab::memorymachine;
using vmlab::si_stackmachine;

constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

// Times run(machine) on a fresh machine per iteration and reports the cost per instruction.
template <typename Machine, typename Setup, typename Run>
void time_runs(benchmark::State& state, std::int64_t instructions_per_run, Setup setup, Run run) {
    double total_ns = 0;
    std::int64_t total_instructions = 0;
    for (auto _ : state) {
        auto machine = std::make_unique<Machine>();
        setup(*machine);
        const auto start = std::chrono::steady_clock::now();
        run(*machine);
        const auto stop = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(stop - start).count();
        state.SetIterationTime(seconds);
        total_ns += seconds * 1e9;
        total_instructions += instructions_per_run;
        benchmark::DoNotOptimize(machine->snapshot().counter);
    }
    state.counters["ns_per_instruction"] =
        benchmark::Counter(total_ns / static_cast<double>(total_instructions));
    state.SetItemsProcessed(total_instructions);
}

// const 0 loads N into r1; then dec; test; jumpgz 1 runs N times, and halt.
void setup_si(si_stackmachine& vm, int n) {
    vm.set_constant(0, n);
    vm.set_program_text("const 0;dec;test;jumpgz 1;halt");
}

void BM_SiCountdown(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    time_runs<si_stackmachine>(
        state, 3LL * n + 2, [n](si_stackmachine& vm) { setup_si(vm, n); },
        [](si_stackmachine& vm) { vm.interpret(); });
}

void BM_SiCountdownStepLimited(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    time_runs<si_stackmachine>(
        state, 3LL * n + 2, [n](si_stackmachine& vm) { setup_si(vm, n); },
        [](si_stackmachine& vm) { vm.interpret(unlimited); });
}

// 0: M[20] := M[20] - M[21]; 4: when M[20] > 0 go to 0; 7: halt. With M[20] = N and M[21] = 1
// that is 2N + 1 instructions.
void setup_memory(memorymachine& vm, int n) {
    const int program[] = {2, 20, 21, 20, 3, 20, 0, 4};
    for (int i = 0; i < 8; ++i)
        vm.set_memory(i, program[i]);
    vm.set_memory(20, n);
    vm.set_memory(21, 1);
}

void BM_MemoryCountdown(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    time_runs<memorymachine>(
        state, 2LL * n + 1, [n](memorymachine& vm) { setup_memory(vm, n); },
        [](memorymachine& vm) { vm.interpret(); });
}

void BM_MemoryCountdownStepLimited(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    time_runs<memorymachine>(
        state, 2LL * n + 1, [n](memorymachine& vm) { setup_memory(vm, n); },
        [](memorymachine& vm) { vm.interpret(unlimited); });
}

constexpr std::int64_t loops = 1 << 22;

BENCHMARK(BM_SiCountdown)->Arg(loops)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SiCountdownStepLimited)->Arg(loops)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryCountdown)->Arg(loops)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryCountdownStepLimited)
    ->Arg(loops)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
