"""collatz: the Collatz step counts of 2 to 31, N = argv[1] times over, where each halving is
found by a loop that counts h up while h + h < n; prints the total of the step counts."""
import sys


def main(n_times):
    r = n_times
    c = 0
    while 0 < r:
        r = r - 1
        k = 30
        while 0 < k:
            k = k - 1
            n = k + 2
            h = 0
            while 1 < n:
                if h + h < n:
                    h = h + 1
                else:
                    c = c + 1
                    if h + h == n:
                        n = h
                    else:
                        n = n + n + n + 1
                    h = 0
    if n_times > 0:
        print(c)


main(int(sys.argv[1]))
