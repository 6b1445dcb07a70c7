def sieve(xs):
    count = 0
    while xs:
        p = xs[0]
        xs = [x for x in xs[1:] if x % p != 0]
        count += 1
    return count

print(sieve(list(range(2, 40001))))
