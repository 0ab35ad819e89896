// sum: adds N, N - 1, ..., 1 into s with 32-bit wrap, as the machines do; prints s on the pass
// that reaches 0. The empty asm keeps the compiler from replacing the loop by its closed form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    int i = std::atoi(argv[1]);
    std::uint32_t s = 0;  // unsigned, so that the wrap is defined
    while (0 < i) {
        s = s + static_cast<std::uint32_t>(i);
        i = i - 1;
        asm volatile("" : "+r"(i), "+r"(s));
        if (i < 1)
            std::printf("%d\n", static_cast<std::int32_t>(s));
    }
    return 0;
}
