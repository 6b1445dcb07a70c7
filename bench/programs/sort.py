import sys
sys.setrecursionlimit(1000000)

def randoms(n, seed):
    out = []
    for _ in range(n):
        out.append(seed)
        seed = (seed * 1103515245 + 12345) % 2147483648
    return out

def merge(xs, ys):
    out, i, j = [], 0, 0
    while i < len(xs) and j < len(ys):
        if xs[i] <= ys[j]:
            out.append(xs[i]); i += 1
        else:
            out.append(ys[j]); j += 1
    out.extend(xs[i:]); out.extend(ys[j:])
    return out

def msort(xs):
    if len(xs) <= 1:
        return xs
    l, r = xs[1::2][::-1], xs[0::2][::-1]
    return merge(msort(l), msort(r))

acc = 0
for i, x in enumerate(msort(randoms(200000, 42)), 1):
    acc = (acc + x * i) % 1000000007
print(acc)
