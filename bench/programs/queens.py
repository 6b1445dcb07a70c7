def safe(q, d, qs):
    for c in qs:
        if q == c or q == c + d or q == c - d:
            return False
        d += 1
    return True

def place(n, col, qs):
    total = 0
    while col <= n:
        if safe(col, 1, qs):
            total += solve(n, [col] + qs)
        col += 1
    return total

def solve(n, qs):
    return 1 if len(qs) == n else place(n, 1, qs)

print(solve(11, []))
