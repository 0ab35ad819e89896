// gcd: the greatest common divisor of every pair (y + 1, x + 41) for x, y from 39 down to 0, by
// repeated subtraction, N times over; prints the sum of all of them. The empty asm keeps the
// compiler from computing the sums at compile time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const int n = std::atoi(argv[1]);
    std::uint32_t s = 0;
    int a = 0;
    for (int r = n; 0 < r;) {
        r = r - 1;
        for (int x = 40; 0 < x;) {
            x = x - 1;
            for (int y = 40; 0 < y;) {
                y = y - 1;
                s = s + static_cast<std::uint32_t>(a);
                a = y + 1;
                int b = x + 41;
                asm volatile("" : "+r"(a), "+r"(b));
                while (a != b) {
                    const int t = a;
                    a = b;
                    b = t;
                    while (b < a)
                        a = a - b;
                }
            }
        }
    }
    if (n > 0)
        std::printf("%d\n", static_cast<std::int32_t>(s + static_cast<std::uint32_t>(a)));
    return 0;
}
