# Prefix sums and a sieve of Eratosthenes over one int list (twin of loop_array.zorv).
def kernel(n):
    arr = [0] * n
    for i in range(n):
        arr[i] = i % 7
    for j in range(1, n):
        arr[j] = arr[j - 1] + arr[j]
    last = arr[n - 1]
    for k in range(n):
        arr[k] = 1
    arr[0] = 0
    arr[1] = 0
    p = 2
    while p * p < n:
        if arr[p] == 1:
            top = (n - 1) // p
            m = p
            while m <= top:
                arr[m * p] = 0
                m += 1
        p += 1
    count = 0
    for q in range(n):
        count += arr[q]
    return last + count


print(kernel(10000000))
