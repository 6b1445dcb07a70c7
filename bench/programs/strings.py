def piece(i):
    return str(i) + "," + str(i * 2) + ";"

acc = 0
for i in range(1, 2500001):
    acc += len(piece(i))
print(acc)
