// nested: an outer loop of M passes around an inner loop of M passes; c counts the inner passes
// and is printed on the last one (M * M, with 32-bit wrap). The empty asm keeps both loops.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const int m = std::atoi(argv[1]);
    int i = m;
    std::uint32_t c = 0;
    while (0 < i) {
        i = i - 1;
        int j = m;
        while (0 < j) {
            j = j - 1;
            c = c + 1;
            asm volatile("" : "+r"(j), "+r"(c));
            if (j < 1 && i < 1)
                std::printf("%d\n", static_cast<std::int32_t>(c));
        }
    }
    return 0;
}
