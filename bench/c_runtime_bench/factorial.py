# The twin of factorial.c.
import sys

if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)
digits = 0
for _ in range(50):
    r = 1
    for i in range(2, 5001):
        r *= i
    digits = len(str(r))
print(digits)
