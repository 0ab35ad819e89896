"""primes: counts the primes from 5 to 299 by trial division, each remainder found by repeated
subtraction, N = argv[1] times over; prints the total count."""
import sys


def main(n):
    r = n
    p = 0
    while 0 < r:
        r = r - 1
        m = 300
        while 4 < m:
            m = m - 1
            p = p + 1
            d = 2
            f = 4  # d * d
            q = m
            while f < m + 1:
                q = q - d
                if q < 1:
                    if q == 0:
                        p = p - 1
                        f = m + 1
                    else:
                        f = f + d + d + 1
                        d = d + 1
                        q = m
    if n > 0:
        print(p)


main(int(sys.argv[1]))
