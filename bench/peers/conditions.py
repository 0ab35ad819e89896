"""conditions: an odometer of three digits a, b, c (each 9 down to 0), N = argv[1] turns; on every
reading n counts one condition taken as a value and k counts the readings for which another holds
as a test; prints n - k."""
import sys


def main(i_times):
    i = i_times
    n = 0
    k = 0
    while 0 < i:
        i = i - 1
        a = 10
        while 0 < a:
            a = a - 1
            b = 10
            while 0 < b:
                b = b - 1
                c = 10
                while 0 < c:
                    c = c - 1
                    n = n + ((a < b and not b == c) or (a == c and c < 5))
                    if (b < c and c < a) or not (a < b or 4 < c):
                        k = k + 1
    if i_times > 0:
        print(n - k)


main(int(sys.argv[1]))
