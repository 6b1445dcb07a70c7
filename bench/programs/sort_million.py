# The library's sort on 1,000,000 pseudo-random Ints (a linear congruential sequence).
def randoms(n, seed):
    out = []
    for _ in range(n):
        out.append(seed)
        seed = (seed * 1103515245 + 12345) % 2147483648
    return out

acc = 0
for x in sorted(randoms(1000000, 42)):
    acc = (acc * 31 + x) % 1000000007
print(acc)
