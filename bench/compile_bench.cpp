// Compile time and peak memory per statement, for four shapes of program at 10^3 to 10^6
// statements: the cost per statement must stay flat as programs grow. Peak memory is the
// largest number of heap bytes held at once during one compile() call, the result included,
// counted by the allocation functions below (they replace the global ones in this program
// only); the growth of the process's peak resident set is reported beside it where the
// platform tells it (it only grows, so run one shape per process to read it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "compiler/pipeline.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#endif

namespace {

// Each block carries its size in a header as wide as the strictest fundamental alignment.
constexpr std::size_t header = alignof(std::max_align_t);
std::atomic<std::size_t> heap_bytes{0};
std::atomic<std::size_t> heap_peak{0};

void* counted_allocate(std::size_t size) {
    void* block = std::malloc(size + header);
    if (block == nullptr)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    const std::size_t now = heap_bytes += size;
    std::size_t peak = heap_peak.load();
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(block) + header;
}

void counted_free(void* pointer) {
    if (pointer == nullptr)
        return;
    void* block = static_cast<char*>(pointer) - header;
    heap_bytes -= *static_cast<std::size_t*>(block);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    return counted_allocate(size);
}
void* operator new[](std::size_t size) {
    return counted_allocate(size);
}
void operator delete(void* pointer) noexcept {
    counted_free(pointer);
}
void operator delete[](void* pointer) noexcept {
    counted_free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    counted_free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    counted_free(pointer);
}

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

// Every `if` nests the rest of the program, so each statement is kept small enough for 10^6 of
// them to fit the code limit; the conditions take turns between a comparison, the logical
// operators and an equality (whose operands are compiled twice).
std::string many_conditions(int statements) {
    static const char* const conditions[] = {"< x 5", "and true not false", "== x 3"};
    std::string source = "var x x = 0 ";
    for (int i = 2; i + 1 < statements; i += 2) {
        source += "if ";
        source += conditions[(i / 2) % 3];
        source += " x = + x 1 ";
    }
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
    const double resident_before = peak_resident_bytes();
    std::size_t peak_heap = 0;
    for (auto _ : state) {
        const std::size_t heap_before = heap_bytes.load();
        heap_peak = heap_before;
        {
            vmlab::Compilation compiled = vmlab::compile(source);
            if (!compiled.ok())
                state.SkipWithError(compiled.error->message.c_str());
            benchmark::DoNotOptimize(compiled.bytecode.code.data());
        }
        peak_heap = std::max(peak_heap, heap_peak.load() - heap_before);
    }
    // Seconds per statement (printed with an SI prefix: 1.5u is 1.5 microseconds).
    state.counters["time_per_statement"] = benchmark::Counter(
        static_cast<double>(statements) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["heap_bytes_per_statement"] =
        static_cast<double>(peak_heap) / static_cast<double>(statements);
    state.counters["rss_growth_per_statement"] =
        (peak_resident_bytes() - resident_before) / static_cast<double>(statements);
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
