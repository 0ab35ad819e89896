// collatz: the Collatz step counts of 2 to 31, N times over, where each halving is found by a
// loop that counts h up while h + h < n; prints the total of the step counts. The empty asm
// keeps the compiler from computing the counts at compile time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const int times = std::atoi(argv[1]);
    std::uint32_t c = 0;
    for (int r = times; 0 < r;) {
        r = r - 1;
        for (int k = 30; 0 < k;) {
            k = k - 1;
            int n = k + 2;
            int h = 0;
            asm volatile("" : "+r"(n));
            while (1 < n) {
                if (h + h < n) {
                    h = h + 1;
                } else {
                    c = c + 1;
                    if (h + h == n)
                        n = h;
                    else
                        n = n + n + n + 1;
                    h = 0;
                }
            }
        }
    }
    if (times > 0)
        std::printf("%d\n", static_cast<std::int32_t>(c));
    return 0;
}
