#!/bin/sh
# bench/test_command_bench.sh [BUILD_DIR] [ROUNDS]: the `test` command in fresh processes,
# median of ROUNDS runs (default 5) each:
#  1. a generated file of 200 definitions, each with a block of 3 examples: `zorv test F`
#     against `zorv check F` (target: at most 2x);
#  2. a file of 50 properties at `--tests 100`: the cost of one trial (the run less `check`,
#     over 5,000 trials);
#  3. directories of 10, 20 and 40 module files importing the same three modules: time per
#     file (target: at most 1.2x per doubling).
. "$(dirname "$0")/process_bench_env.sh"
cd "$work"
python3 - "$zorv" "$rounds" <<'PY'
import os, statistics, subprocess, sys, time
zorv, rounds = sys.argv[1], int(sys.argv[2])

def median_wall(args, status=0):
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        r = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
        if r.returncode != status:
            sys.exit("test_command_bench.sh: %s exited with %d" % (" ".join(args[1:]), r.returncode))
    return statistics.median(times)

def write(path, text):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w") as f:
        f.write(text)

# 1. examples
out = []
for i in range(200):
    out += ["f%d : Int -> Int" % i, "f%d n = n * 2 + %d" % (i, i), "  examples"]
    out += ["    f%d %d ≡ %d" % (i, k, k * 2 + i) for k in (0, 1, 5)]
    out.append("")
write("examples.zorv", "\n".join(out))
t = median_wall([zorv, "test", "examples.zorv"])
c = median_wall([zorv, "check", "examples.zorv"])
print("200 definitions x 3 examples   test %8.1f ms   check %8.1f ms   ratio %5.2fx%s"
      % (t * 1e3, c * 1e3, t / c, "" if t / c <= 2.0 else "   OVER (target <= 2x)"))

# 2. properties
out = ["rev : List Int -> List Int", "rev xs = List.reverse xs", "  properties"]
for i in range(50):
    out.append("    ∀ (xs : List Int) (k : Int). rev (rev (k + %d :: xs)) ≡ k + %d :: xs" % (i, i))
write("properties.zorv", "\n".join(out) + "\n")
t = median_wall([zorv, "test", "--tests", "100", "properties.zorv"])
c = median_wall([zorv, "check", "properties.zorv"])
print("50 properties x 100 trials      test %8.1f ms   check %8.1f ms   per trial %6.1f us"
      % (t * 1e3, c * 1e3, (t - c) / 5000 * 1e6))

# 3. directories of module files
shared = {
    "Shared/Lists.zorv": "module Shared.Lists\n\npub total : List Int -> Int\ntotal xs = List.foldl (\\a b -> a + b) 0 xs\n",
    "Shared/Maths.zorv": "module Shared.Maths\n\npub square : Int -> Int\nsquare n = n * n\n",
    "Shared/Texts.zorv": "module Shared.Texts\n\npub shout : String -> String\nshout s = s ++ \"!\"\n",
}
per_file = []
for n in (10, 20, 40):
    d = "dir%d" % n
    for path, text in shared.items():
        write(os.path.join(d, path), text)
    for i in range(n):
        write(os.path.join(d, "M%02d.zorv" % i),
              "module M%02d\n\nimport Shared.Lists\nimport Shared.Maths\nimport Shared.Texts\n\n"
              "pub g%d : Int -> Int\ng%d n = Shared.Maths.square n + Shared.Lists.total [n, %d]\n"
              "  examples\n    g%d 2 ≡ %d\n    g%d 0 ≡ %d\n" % (i, i, i, i, i, 4 + 2 + i, i, i))
    t = median_wall([zorv, "test", d])
    per_file.append(t / n)
    print("directory of %2d files           test %8.1f ms   per file %6.1f ms" % (n, t * 1e3, t / n * 1e3))
for a, b, n in zip(per_file, per_file[1:], (20, 40)):
    print("per-file ratio at %d files: %5.2fx%s" % (n, b / a, "" if b / a <= 1.2 else "   OVER (target <= 1.2x)"))
PY
