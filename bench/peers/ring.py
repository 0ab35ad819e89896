"""ring: a lagged-Fibonacci ring of ten variables, x[n] = x[n-10] + x[n-3] on 32 bits, ten steps a
pass for N = argv[1] passes, and a checksum of every value; prints the checksum as a signed 32-bit
value. The values are cut to 32 bits once a pass, which keeps them small."""
import sys


def main(n):
    r = n
    a, b, c, d, e, f, g, h, i, j = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10
    s = 0
    while 0 < r:
        r = r - 1
        a = a + h
        s = s + a
        b = b + i
        s = s + b
        c = c + j
        s = s + c
        d = d + a
        s = s + d
        e = e + b
        s = s + e
        f = f + c
        s = s + f
        g = g + d
        s = s + g
        h = h + e
        s = s + h
        i = i + f
        s = s + i
        j = j + g
        s = s + j
        a, b, c, d, e, f, g, h, i, j, s = a & 0xFFFFFFFF, b & 0xFFFFFFFF, c & 0xFFFFFFFF, d & 0xFFFFFFFF, e & 0xFFFFFFFF, f & 0xFFFFFFFF, g & 0xFFFFFFFF, h & 0xFFFFFFFF, i & 0xFFFFFFFF, j & 0xFFFFFFFF, s & 0xFFFFFFFF
    if n > 0:
        print(s - (1 << 32) if s >= 1 << 31 else s)


main(int(sys.argv[1]))
