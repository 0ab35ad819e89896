"""gcd: the greatest common divisor of every pair (y + 1, x + 41) for x, y from 39 down to 0, by
repeated subtraction, N = argv[1] times over; prints the sum of all of them."""
import sys


def main(n):
    r = n
    s = 0
    a = 0
    while 0 < r:
        r = r - 1
        x = 40
        while 0 < x:
            x = x - 1
            y = 40
            while 0 < y:
                y = y - 1
                s = s + a
                a = y + 1
                b = x + 41
                while a != b:
                    a, b = b, a
                    while b < a:
                        a = a - b
    if n > 0:
        print(s + a)


main(int(sys.argv[1]))
