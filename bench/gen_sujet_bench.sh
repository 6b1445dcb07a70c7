#!/bin/sh
# bench/gen_sujet_bench.sh [BUILD_DIR] [ROUNDS]: `zorv gen-sujet` in fresh processes, median
# of ROUNDS runs (default 3) each, with the reference packed for queries, so that the world
# of the correction follows every import:
#  1. a chain of N modules, each importing the next, below one exercise module (N = 10, 100,
#     1000): the depth of the import walk;
#  2. N modules all imported by the exercise module and by each other's neighbours (N = 50,
#     100, 200, 400): time per module as the correction doubles (no target: growth report).
default_rounds=3
. "$(dirname "$0")/process_bench_env.sh"
cd "$work"
python3 - "$zorv" "$rounds" <<'PY'
import os, shutil, statistics, subprocess, sys, time
zorv, rounds = sys.argv[1], int(sys.argv[2])

def write(path, text):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w") as f:
        f.write(text)

def correction(name, modules, imports_of):
    shutil.rmtree(name, ignore_errors=True)
    write(name + "/zorv.toml", '[project]\nname = "%s"\n\n[sujet]\nreference = "interrogeable"\n' % name)
    first = imports_of(-1)
    write(name + "/src/Ex.zorv", "module Ex\n\n" + "".join("import M%d\n" % j for j in first) +
          "\nexercises\n\nexercise\nf : Int -> Int\nf x = x + 1\n")
    for i in range(modules):
        write(name + "/src/M%d.zorv" % i, "module M%d\n\n" % i + "".join("import M%d\n" % j for j in imports_of(i)) +
              "\nv%d : Int\nv%d = %d\n" % (i, i, i))

def median_wall(name):
    times = []
    for _ in range(rounds):
        shutil.rmtree(name + "-sujet", ignore_errors=True)
        t = time.perf_counter()
        r = subprocess.run([zorv, "gen-sujet", name], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        times.append(time.perf_counter() - t)
        if r.returncode != 0:
            sys.exit("gen_sujet_bench.sh: gen-sujet %s exited with %d: %s" % (name, r.returncode, r.stderr.decode()))
    return statistics.median(times)

print("import chain (each module imports the next):")
for n in (10, 100, 1000):
    correction("chain%d" % n, n, lambda i, n=n: [i + 1] if i + 1 < n else [])
    t = median_wall("chain%d" % n)
    print("  depth %5d: %8.3f s  (%.2f ms per module)" % (n, t, 1000 * t / n))

print("wide correction (the exercise imports every module, each imports its two neighbours):")
previous = None
for n in (50, 100, 200, 400):
    correction("wide%d" % n, n, lambda i, n=n: range(n) if i < 0 else [j for j in (i - 1, i + 1) if 0 <= j < n])
    t = median_wall("wide%d" % n)
    ratio = "" if previous is None else "  x%.2f per doubling" % (t / previous)
    print("  %5d modules: %8.3f s%s" % (n, t, ratio))
    previous = t
PY
