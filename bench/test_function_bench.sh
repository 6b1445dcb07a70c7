#!/bin/sh
# bench/test_function_bench.sh [BUILD_DIR] [ROUNDS]: `zorv test --function f` on a generated
# unit of 50 module files holding 1,000 spec items, 10 of which use f, against `zorv test` on
# one file holding only f and those 10 items (target: at most 1.5x); then the same unit
# spread over 100 files, whose time per file walked must stay within 1.2x of the 50-file
# unit's. Fresh processes, in turn, the median of ROUNDS rounds (default 5).
. "$(dirname "$0")/process_bench_env.sh"
cd "$work"
python3 - "$zorv" "$rounds" <<'PY'
import os, statistics, subprocess, sys, time
zorv, rounds = sys.argv[1], int(sys.argv[2])
ITEMS, USING = 1000, 10

def f_module():
    out = ["module Fmod", "", "pub f : Int -> Int", "f x = x * 2 + 1", "  examples"]
    out += ["    f %d ≡ %d" % (i, 2 * i + 1) for i in range(USING)]
    return "\n".join(out) + "\n"

def other_module(k, items):
    # One function per module, with examples that never reach f.
    out = ["module M%03d" % k, "", "g%d : Int -> Int" % k, "g%d x = x + %d" % (k, k), "  examples"]
    out += ["    g%d %d ≡ %d" % (k, i, i + k) for i in range(items)]
    return "\n".join(out) + "\n"

def unit(path, files):
    os.makedirs(path)
    with open(os.path.join(path, "Fmod.zorv"), "w") as h:
        h.write(f_module())
    rest = ITEMS - USING
    for k in range(1, files):
        n = rest // (files - 1) + (1 if k <= rest % (files - 1) else 0)
        with open(os.path.join(path, "M%03d.zorv" % k), "w") as h:
            h.write(other_module(k, n))

def wall(args):
    t = time.perf_counter()
    r = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode != 0:
        sys.exit("test_function_bench.sh: %s exited with %d" % (" ".join(args[1:]), r.returncode))
    return time.perf_counter() - t

os.makedirs("alone")
with open("alone/Fmod.zorv", "w") as h:
    h.write(f_module())
unit("u50", 50)
unit("u100", 100)
runs = {"alone": [], "u50": [], "u100": []}
for _ in range(rounds):
    runs["alone"].append(wall([zorv, "test", "alone/Fmod.zorv"]))
    runs["u50"].append(wall([zorv, "test", "--function", "f", "u50"]))
    runs["u100"].append(wall([zorv, "test", "--function", "f", "u100"]))
alone, u50, u100 = (statistics.median(runs[k]) for k in ("alone", "u50", "u100"))
r1 = u50 / alone
r2 = (u100 / 100) / (u50 / 50)
print("test alone (10 items, 1 file)       %8.1f ms" % (alone * 1e3))
print("test --function f, 50 files        %8.1f ms   ratio %6.3fx   (target <= 1.50x)%s"
      % (u50 * 1e3, r1, "" if r1 <= 1.5 else "   OVER"))
print("test --function f, 100 files       %8.1f ms   per file %6.3fx the 50-file unit's   (target <= 1.20x)%s"
      % (u100 * 1e3, r2, "" if r2 <= 1.2 else "   OVER"))
PY
