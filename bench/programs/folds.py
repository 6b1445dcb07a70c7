# Folds over a list of a million Ints: a sum, a strict left fold, the length, the maximum.
from functools import reduce

xs = list(range(1, 1000001))
print(reduce(lambda acc, x: acc + x * x, xs, 0))
print(sum(xs))
print(len(xs))
print(max(xs))
