// The countdown loop `r_const 0 N`, `r_dec 0`, `r_jumpgz 0 1`, `halt` on both register
// machines. A run executes 2N + 2 instructions; the counter ns_per_instr gives the time of one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "vm/inlined-inner-loop/inlined-registermachine.h"
#include "vm/registermachine/registermachine.h"

namespace {

std::string countdown(std::int64_t n) {
    return "r_const 0 " + std::to_string(n) + "\nr_dec 0\nr_jumpgz 0 1\nhalt\n";
}

using Clock = std::chrono::steady_clock;

// Times one run; the clock is read twice per run of 2N + 2 instructions, so it costs nothing.
template <class Run>
void time_run(double& total_ns, Run run) {
    const auto start = Clock::now();
    run();
    total_ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

void report(benchmark::State& state, std::int64_t n, double total_ns) {
    const double executed = 2.0 * static_cast<double>(n) + 2.0;
    state.counters["ns_per_instr"] =
        total_ns / (executed * static_cast<double>(state.iterations()));
    state.counters["instr_per_s"] =
        benchmark::Counter(executed, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RegistermachineCountdown(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    vmlab::registermachine machine;
    vmlab::inlined_registermachine loader;  // only for its set_program_text
    loader.set_program_text(countdown(n));
    machine.instructions = loader.instructions;
    double total_ns = 0;
    for (auto _ : state) {
        machine.instruction_counter = 0;  // reset() would also drop the program
        machine.not_halted = true;
        time_run(total_ns, [&] { machine.interpret(); });
        benchmark::DoNotOptimize(machine.reg_a);
    }
    report(state, n, total_ns);
}

void BM_InlinedRegistermachineCountdown(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    vmlab::inlined_registermachine machine;
    machine.set_program_text(countdown(n));
    double total_ns = 0;
    for (auto _ : state) {
        time_run(total_ns, [&] { machine.interpret(); });
        benchmark::DoNotOptimize(machine.reg_a);
    }
    report(state, n, total_ns);
}

BENCHMARK(BM_RegistermachineCountdown)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InlinedRegistermachineCountdown)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
