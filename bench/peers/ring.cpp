// ring: a lagged-Fibonacci ring of ten variables, x[n] = x[n-10] + x[n-3] on 32 bits, ten steps a
// pass for N passes, and a checksum of every value; prints the checksum as a signed 32-bit value.
// The empty asm keeps the compiler from computing the ring at compile time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const int n = std::atoi(argv[1]);
    std::uint32_t a = 1;
    std::uint32_t b = 2;
    std::uint32_t c = 3;
    std::uint32_t d = 4;
    std::uint32_t e = 5;
    std::uint32_t f = 6;
    std::uint32_t g = 7;
    std::uint32_t h = 8;
    std::uint32_t i = 9;
    std::uint32_t j = 10;
    std::uint32_t s = 0;
    for (int r = n; 0 < r;) {
        r = r - 1;
        asm volatile("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d), "+r"(e));
        a = a + h;
        s = s + a;
        b = b + i;
        s = s + b;
        c = c + j;
        s = s + c;
        d = d + a;
        s = s + d;
        e = e + b;
        s = s + e;
        f = f + c;
        s = s + f;
        g = g + d;
        s = s + g;
        h = h + e;
        s = s + h;
        i = i + f;
        s = s + i;
        j = j + g;
        s = s + j;
    }
    if (n > 0)
        std::printf("%d\n", static_cast<std::int32_t>(s));
    return 0;
}
