// primes: counts the primes from 5 to 299 by trial division, each remainder found by repeated
// subtraction, N times over; prints the total count. The empty asm keeps the compiler from
// computing the count at compile time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const int n = std::atoi(argv[1]);
    std::uint32_t p = 0;
    for (int r = n; 0 < r;) {
        r = r - 1;
        for (int m = 300; 4 < m;) {
            m = m - 1;
            asm volatile("" : "+r"(m));
            p = p + 1;
            int d = 2;
            int f = 4;  // d * d
            int q = m;
            while (f < m + 1) {
                q = q - d;
                if (q < 1) {
                    if (q == 0) {
                        p = p - 1;
                        f = m + 1;
                    } else {
                        f = f + d + d + 1;
                        d = d + 1;
                        q = m;
                    }
                }
            }
        }
    }
    if (n > 0)
        std::printf("%d\n", static_cast<std::int32_t>(p));
    return 0;
}
