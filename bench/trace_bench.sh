#!/bin/sh
# bench/trace_bench.sh [BUILD_DIR] [ROUNDS]: `zorv trace --in P "E"` against `zorv run` of P
# with a main printing E, a fresh process each, in turn, ROUNDS rounds (default 5); prints
# the best wall time of each and the ratio. Programs: factorial, a foldr sum of [1 .. 200],
# an insertion sort, fib 12 (target: at most 2x) and a Double computation making about 100
# primitive calls (target: at most 4x).
. "$(dirname "$0")/process_bench_env.sh"
cat > "$work/P.zorv" <<'ZORV'
fact : Int -> Int
fact 0 = 1
fact n = n * fact (n - 1)

insert : Int -> List Int -> List Int
insert x [] = [x]
insert x (y :: ys) = if x <= y then x :: y :: ys else y :: insert x ys

isort : List Int -> List Int
isort [] = []
isort (x :: xs) = insert x (isort xs)

fib : Int -> Int
fib n = if n < 2 then n else fib (n - 1) + fib (n - 2)

wave : Int -> Double
wave 0 = 0.0
wave n = 0.5 * 1.5 + wave (n - 1)
ZORV
python3 - "$zorv" "$work" "$rounds" <<'PY'
import subprocess, sys, time
zorv, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
program = open(work + "/P.zorv").read()
cases = [
    ("factorial", "fact 20", None),
    ("foldr sum", "foldr (+) 0 [1 .. 200]", None),
    ("insertion sort", "isort [9, 3, 7, 1, 8, 2, 6, 4, 5, 0]", None),
    ("fib 12", "fib 12", 2.0),
    ("Double, 100 primitives", "wave 50", 4.0),
]
def wall(args):
    t = time.perf_counter()
    r = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)
    if r.returncode != 0:
        sys.exit("trace_bench.sh: %s exited with %d" % (" ".join(args[1:]), r.returncode))
    return time.perf_counter() - t
print("%-24s %10s %10s %8s" % ("program", "trace ms", "run ms", "ratio"))
for name, expr, target in cases:
    runner = "%s/run_%d.zorv" % (work, len(name))
    with open(runner, "w") as f:
        f.write(program + "\nmain : Unit with Stdout\nmain = printLine (show (" + expr + "))\n")
    traced, ran = [], []
    for _ in range(rounds):
        traced.append(wall([zorv, "trace", "--in", work + "/P.zorv", expr]))
        ran.append(wall([zorv, "run", runner]))
    t, r = min(traced), min(ran)
    note = "" if target is None else "   (target <= %.0fx)%s" % (target, "" if t / r <= target else "   OVER")
    print("%-24s %10.1f %10.1f %7.2fx%s" % (name, t * 1e3, r * 1e3, t / r, note))
PY
