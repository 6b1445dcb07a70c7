# The text of a list of 30,000 Ints.
print(list(range(1, 30001)))
