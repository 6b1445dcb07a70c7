# Collatz step counts and greatest common divisors over int variables (twin of
# loop_cells.zorv).
def steps(start):
    k, c = start, 0
    while k != 1:
        if k % 2 == 0:
            k = k // 2
        else:
            k = 3 * k + 1
        c += 1
    return c


def gcd(x, y):
    a, b = x, y
    while b != 0:
        a, b = b, a % b
    return a


def kernel(n):
    total = 0
    for i in range(1, n + 1):
        total += steps(i) + gcd(i, n)
    return total


print(kernel(300000))
