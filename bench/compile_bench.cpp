// Compile time and peak memory per statement, for four shapes of program at 10^3 to 10^6
// statements: the cost per statement must stay flat as programs grow. Peak memory is the
// growth of the process's peak resident set while compiling, where the platform tells it; it
// only grows, so run one shape per process (--benchmark_filter) to read it for each.
#include <benchmark/benchmark.h>

#include <string>

#include "compiler/pipeline.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#endif

namespace {

// The peak resident set so far, in bytes; 0 where the platform does not tell.
double peak_resident_bytes() {
#if defined(__unix__) || defined(__APPLE__)
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
#if defined(__APPLE__)
    return static_cast<double>(usage.ru_maxrss);
#else
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
#endif
#else
    return 0;
#endif
}

std::string name_of(int number) {
    std::string name = "z";
    do {
        name += static_cast<char>('a' + number % 26);
        number /= 26;
    } while (number > 0);
    return name;
}

std::string few_variables(int statements) {
    std::string source = "var x x = 0 ";
    for (int i = 2; i < statements; ++i)
        source += "x = + x 1 ";
    return source;
}

std::string many_variables(int statements) {
    std::string source;
    for (int i = 0; i < statements / 2; ++i)
        source += "var " + name_of(i) + " " + name_of(i) + " = " + std::to_string(i) + " ";
    return source;
}

std::string many_conditions(int statements) {
    std::string source = "var x x = 0 ";
    for (int i = 2; i < statements; ++i)
        source += "if and < x 5 not == x 3 x = + x 1 ";
    return source;
}

std::string nested_under_ifs(int statements) {
    std::string source = "var x x = 0 ";
    for (int i = 0; i < 1000; ++i)
        source += "if true ";
    for (int i = 1002; i < statements; ++i)
        source += "x = + x 1 ";
    return source;
}

void compile_shape(benchmark::State& state, std::string (*shape)(int)) {
    const int statements = static_cast<int>(state.range(0));
    const std::string source = shape(statements);
    const double peak_before = peak_resident_bytes();
    for (auto _ : state) {
        vmlab::Compilation compiled = vmlab::compile(source);
        if (!compiled.ok())
            state.SkipWithError(compiled.error->message.c_str());
        benchmark::DoNotOptimize(compiled.bytecode.code.data());
    }
    // Seconds per statement (printed with an SI prefix: 1.5u is 1.5 microseconds).
    state.counters["time_per_statement"] = benchmark::Counter(
        static_cast<double>(statements) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_bytes_per_statement"] =
        (peak_resident_bytes() - peak_before) / static_cast<double>(statements);
}

#define VMLAB_COMPILE_SHAPE(shape)                 \
    BENCHMARK_CAPTURE(compile_shape, shape, shape) \
        ->RangeMultiplier(10)                      \
        ->Range(1000, 1000000)                     \
        ->Unit(benchmark::kMillisecond)

// Peak memory only grows, so the sizes run smallest first within each shape.
VMLAB_COMPILE_SHAPE(few_variables);
VMLAB_COMPILE_SHAPE(many_variables);
VMLAB_COMPILE_SHAPE(many_conditions);
VMLAB_COMPILE_SHAPE(nested_under_ifs);

}  // namespace
