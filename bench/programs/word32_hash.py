# Twin of word32_hash.zorv: FNV-1a over the low bytes of 0 .. n-1, wrapping at 2^32.
def main():
    h = 2166136261
    for i in range(20000000):
        h = ((h ^ (i % 256)) * 16777619) & 0xFFFFFFFF
    print(h)


main()
