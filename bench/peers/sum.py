"""sum: adds N, N - 1, ..., 1 into s; prints s on the pass that reaches 0."""
import sys


def main(n):
    i = n
    s = 0
    while 0 < i:
        s = s + i
        i = i - 1
        if i < 1:
            print(s)


main(int(sys.argv[1]))
