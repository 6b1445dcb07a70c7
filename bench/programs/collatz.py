# Collatz step counts with a mutable loop: the total number of steps for 1..n.
def steps(n):
    k = n
    c = 0
    while k != 1:
        if k % 2 == 0:
            k = k // 2
        else:
            k = 3 * k + 1
        c = c + 1
    return c

total = 0
for i in range(1, 230001):
    total = total + steps(i)
print(total)
