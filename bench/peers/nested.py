"""nested: an outer loop of M passes around an inner loop of M passes, M = argv[1]; c counts
the inner passes and is printed on the last one (M * M)."""
import sys


def main(m):
    i = m
    c = 0
    while 0 < i:
        i = i - 1
        j = m
        while 0 < j:
            j = j - 1
            c = c + 1
            if j < 1:
                if i < 1:
                    print(c)


main(int(sys.argv[1]))
