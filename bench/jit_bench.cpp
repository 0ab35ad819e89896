// The native tier against the fast engine and the reference machine on the three programs of
// bench/programs/, and what a translation costs.
//
// Counters: ns_per_iteration is the time of one pass of the innermost loop body (compare it
// with the peers of bench/peers/, timed by bench/compare.sh); ns_per_instruction in the
// translation benchmarks is the time to translate one bytecode instruction.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_support.h"
#include "vm/engines.h"

#if VMLAB_HAVE_JIT
#include "vm/jit/ir/compile.h"
#include "vm/jit/jit_stackmachine.h"
#include "vm/jit/target/target.h"
#endif

namespace {

using vmlab::Engine;

std::string program_text(const std::string& name, const std::string& placeholder,
                         std::int64_t count) {
    const auto path = std::filesystem::path(__FILE__).parent_path() / "programs" / name;
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    std::string source = text.str();
    for (std::size_t at; (at = source.find(placeholder)) != std::string::npos;)
        source.replace(at, placeholder.size(), std::to_string(count));
    return source;
}

struct Workload {
    std::string source;
    std::int64_t loop_iterations;
};

// `root` is the square root of the passes: nested runs root passes of root inner passes.
Workload countdown(std::int64_t root) {
    return {program_text("countdown.vml", "@N@", root * root), root * root};
}
Workload sum(std::int64_t root) {
    return {program_text("sum.vml", "@N@", root * root), root * root};
}
Workload nested(std::int64_t root) {
    return {program_text("nested.vml", "@M@", root), root * root};
}

// The native code runs 10^8 passes, the interpreters 10^7, so that every run stays short.
void run(benchmark::State& state, Workload (*make)(std::int64_t), Engine engine) {
    if (!vmlab::engine_available(engine)) {
        state.SkipWithError("engine not built");
        return;
    }
    const Workload workload = make(engine == Engine::Jit ? 10000 : 3163);
    const auto program = vmlab::bench::compile(workload.source);
    for (auto _ : state) {
        std::ostringstream out;
        auto machine = vmlab::make_stackmachine(engine, &out);
        machine->set_program_text(program);
        machine->interpret();
        benchmark::DoNotOptimize(machine->memory[1]);
    }
    state.counters["ns_per_iteration"] = benchmark::Counter(
        static_cast<double>(workload.loop_iterations),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

#if VMLAB_HAVE_JIT
// Translation alone: a straight-line program of `n` assignments and prints, and the nested
// loop program.
void translate(benchmark::State& state, bool straight) {
    std::string source;
    if (straight) {
        for (std::int64_t line = 0; line < state.range(0); ++line) {
            const std::string to(1, static_cast<char>('a' + line % 26));
            const std::string from(1, static_cast<char>('a' + (line + 1) % 26));
            source += "var " + to + " " + to + " = + " + from + " 1\n";
        }
    } else {
        source = program_text("nested.vml", "@M@", 10);
    }
    const auto program = vmlab::bench::compile(source);
    for (auto _ : state) {
        // As a run translates by default: the translator where it has a back end (x86-64),
        // else the pipeline onto the host's target.
        if (auto emitter = vmlab::make_host_emitter()) {
            auto translated = vmlab::translate_for_jit(program, 0, 0, *emitter);
            benchmark::DoNotOptimize(translated);
        } else {
            auto target = vmlab::make_host_target();
            auto translated = vmlab::compile_for_target(program, 0, 0, *target);
            benchmark::DoNotOptimize(translated);
        }
    }
    state.counters["ns_per_instruction"] = benchmark::Counter(
        static_cast<double>(program.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(translate, nested, false);
BENCHMARK_CAPTURE(translate, straight_line, true)->Arg(1000)->Arg(100000);
#endif

}  // namespace

#define VMLAB_WORKLOAD(name)                                                                \
    BENCHMARK_CAPTURE(run, name##_reference, name, Engine::Reference)                       \
        ->Unit(benchmark::kMillisecond);                                                    \
    BENCHMARK_CAPTURE(run, name##_fast, name, Engine::Fast)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(run, name##_jit, name, Engine::Jit)->Unit(benchmark::kMillisecond);

VMLAB_WORKLOAD(countdown)
VMLAB_WORKLOAD(sum)
VMLAB_WORKLOAD(nested)
