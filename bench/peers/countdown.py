"""countdown: i from N down to 0 by steps of 1; prints 0 on the pass that reaches 0."""
import sys


def main(n):
    i = n
    while 0 < i:
        i = i - 1
        if i < 1:
            print(i)


main(int(sys.argv[1]))
