# The library's sort on 100,000 pseudo-random Ints (a linear congruential sequence).
def randoms(n, seed):
    out = []
    for _ in range(n):
        out.append(seed)
        seed = (seed * 1103515245 + 12345) % 2147483648
    return out

def main(n):
    acc = 0
    for x in sorted(randoms(n, 42)):
        acc = (acc * 31 + x) % 1000000007
    print(acc)

if __name__ == "__main__":
    main(100000)
