# The primes up to a bound, by crossing out multiples in a mutable array.
def count_primes(n):
    arr = [True] * (n + 1)
    count = 0
    i = 2
    while i <= n:
        if arr[i]:
            count = count + 1
            j = i * i
            while j <= n:
                arr[j] = False
                j = j + i
        i = i + 1
    return count

print(count_primes(200000))
