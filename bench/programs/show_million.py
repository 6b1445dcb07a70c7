# The text of a list of a million Ints.
print(list(range(1, 1000001)))
