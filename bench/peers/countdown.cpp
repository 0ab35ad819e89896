// countdown as the machine runs it natively: i from N down to 0; prints 0 on the pass that
// reaches 0. The empty asm makes i opaque on every pass, so the loop is neither removed nor
// folded into a formula: what remains is the cost of the loop itself.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    int i = std::atoi(argv[1]);
    while (0 < i) {
        i = i - 1;
        asm volatile("" : "+r"(i));
        if (i < 1)
            std::printf("%d\n", i);
    }
    return 0;
}
