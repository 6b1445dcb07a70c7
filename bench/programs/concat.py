# One text joined from 100,000 two-character pieces.
s = "".join(["ab"] * 100000)
print(len(s))
