// The three benchmark programs of bench/programs/ (countdown, sum, nested), compiled and run on
// the reference stack machine and on the fast engine, each in-process: time per executed
// bytecode instruction and per loop iteration (for nested, per pass of the inner loop).
//
// The programs are read from the folder beside this source, or from VMLAB_BENCH_PROGRAMS when
// that is set; @N@ (countdown, sum) and @M@ (nested, M = sqrt(N)) are replaced by the count.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "compiler/compiler.h"
#include "compiler/frontend.h"
#include "vm/fast/fast_stackmachine.h"
#include "vm/stackmachine/stackmachine.h"

namespace {

using namespace vmlab;

std::filesystem::path programs_folder() {
    if (const char* folder = std::getenv("VMLAB_BENCH_PROGRAMS"))
        return folder;
    return std::filesystem::path(__FILE__).parent_path() / "programs";
}

std::string read_program(const std::string& name) {
    const std::filesystem::path path = programs_folder() / (name + ".vml");
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string substitute(std::string text, const std::string& placeholder, std::int64_t value) {
    const std::string digits = std::to_string(value);
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + digits.size()))
        text.replace(at, placeholder.size(), digits);
    return text;
}

using bench::compile;
using bench::executed_instructions;

struct Workload {
    std::vector<StackmachineInstruction> program;
    std::int64_t iterations;  // passes of the innermost loop
};

// nested takes M, the passes of each of its two loops: N = M * M inner passes.
Workload workload(const std::string& name, std::int64_t n) {
    std::string source = read_program(name);
    if (name == "nested") {
        const auto m = static_cast<std::int64_t>(std::llround(std::sqrt(static_cast<double>(n))));
        return {compile(substitute(source, "@M@", m)), m * m};
    }
    return {compile(substitute(source, "@N@", n)), n};
}

template <class Machine>
void run_program(benchmark::State& state, const std::string& name) {
    const Workload work = workload(name, state.range(0));
    const std::uint64_t instructions = executed_instructions(work.program);
    std::string printed;
    for (auto _ : state) {
        std::ostringstream out;
        auto vm = std::make_unique<Machine>(&out);
        vm->set_program_text(work.program);
        vm->interpret();
        benchmark::DoNotOptimize(vm->vm_stack.data());
        state.PauseTiming();
        printed = out.str();
        state.ResumeTiming();
    }
    using benchmark::Counter;
    state.counters["per_instruction"] = Counter(
        static_cast<double>(instructions), Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["per_iteration"] =
        Counter(static_cast<double>(work.iterations),
                Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["instructions"] = static_cast<double>(instructions);
    state.SetLabel("printed " + printed);
}

constexpr std::int64_t count = 1 << 20;

void Reference(benchmark::State& state, const char* name) {
    run_program<stackmachine>(state, name);
}
void Fast(benchmark::State& state, const char* name) {
    run_program<fast_stackmachine>(state, name);
}

BENCHMARK_CAPTURE(Reference, countdown, "countdown")->Arg(count)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Reference, sum, "sum")->Arg(count)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Reference, nested, "nested")->Arg(count)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fast, countdown, "countdown")->Arg(count)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fast, sum, "sum")->Arg(count)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fast, nested, "nested")->Arg(count)->Unit(benchmark::kMillisecond);

}  // namespace
