// conditions: an odometer of three digits a, b, c (each 9 down to 0), N turns; on every reading n
// counts one condition taken as a value and k counts the readings for which another holds as a
// test; prints n - k. The empty asm keeps the compiler from computing the counts at compile time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const int times = std::atoi(argv[1]);
    std::uint32_t n = 0;
    std::uint32_t k = 0;
    for (int i = times; 0 < i;) {
        i = i - 1;
        for (int a = 10; 0 < a;) {
            a = a - 1;
            for (int b = 10; 0 < b;) {
                b = b - 1;
                for (int c = 10; 0 < c;) {
                    c = c - 1;
                    asm volatile("" : "+r"(a), "+r"(b), "+r"(c));
                    n = n + ((a < b && !(b == c)) || (a == c && c < 5));
                    if ((b < c && c < a) || !(a < b || 4 < c))
                        k = k + 1;
                }
            }
        }
    }
    if (times > 0)
        std::printf("%d\n", static_cast<std::int32_t>(n - k));
    return 0;
}
