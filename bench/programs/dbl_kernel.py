# Twin of dbl_kernel.zorv: the midpoint rule for pi, printed as floor(pi * 10^9).
import math


def main():
    n = 10000000
    h = 1.0 / n
    acc = 0.0
    for i in range(n):
        x = (i + 0.5) * h
        acc += 4.0 / (1.0 + x * x)
    print(math.floor(acc * h * 1000000000.0))


main()
