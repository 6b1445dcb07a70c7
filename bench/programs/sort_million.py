# The library's sort on 1,000,000 pseudo-random Ints: list_sort.py at ten times its size.
import os
import sys

sys.dont_write_bytecode = True  # leave no cache beside the benchmark programs
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from list_sort import main

main(1000000)
