# The trials of  forall (xs : List Int). reverse (reverse xs) === xs  as the test runner
# draws them: SplitMix64 steps, a length in [0, 30], then each element in [-30, 30]; attempt k
# draws from the seed 1 + 7919 k. Prints the list drawn from seed 1, then the best time of one
# trial in seconds of processor time over five rounds of N trials (N from the command line, default 1000).
import sys
import time

MASK = (1 << 64) - 1


def rand_next(s):
    z0 = (s + 0x9E3779B97F4A7C15) & MASK
    z = ((z0 ^ (z0 >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    return z ^ (z >> 31), z0


def choose(lo, hi, s):
    out, nxt = rand_next(s & MASK)
    return (lo if hi <= lo else lo + out % (hi - lo + 1)), nxt


def gen_list(seed):
    k, s = choose(0, 30, seed)
    xs = []
    for _ in range(k):
        x, s = choose(-30, 30, s)
        xs.append(x)
    return xs


def trials(n):
    for k in range(n):
        xs = gen_list(1 + 7919 * k)
        if list(reversed(list(reversed(xs)))) != xs:
            return False
    return True


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    print("[" + ", ".join(str(x) for x in gen_list(1)) + "]")
    best = float("inf")
    for _ in range(5):
        t0 = time.process_time()
        assert trials(n)
        best = min(best, time.process_time() - t0)
    print(best / n)


main()
