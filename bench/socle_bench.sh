#!/bin/sh
# bench/socle_bench.sh [BUILD_DIR] [ROUNDS]: the mean cost of one in-process compilation as
# `zorv metamorph --socle-bench 20` reports it, on a generated 200-line seed with three type
# errors, against the wall time of a fresh `zorv check` of the same file (best of ROUNDS,
# default 5). A warm process loads no Prelude, so the target is at most 0.5x.
. "$(dirname "$0")/process_bench_env.sh"
cd "$work"
python3 - "$zorv" "$rounds" <<'PY'
import re, subprocess, sys, time
zorv, rounds = sys.argv[1], int(sys.argv[2])

# 200 lines of small functions; three of them carry a type error.
out, i = [], 0
faulty = {5, 17, 29}
while len(out) < 196:
    f = "g%d" % i
    body = "n + \"x\"" if i in faulty else "n * 2 + length [n, %d]" % i
    out += ["%s : Int -> Int" % f, "%s n =" % f, "  let m = %s" % body, "  in m + 1", ""]
    i += 1
out += ["main : Int", "main = g0 1", ""]
with open("seed.zorv", "w") as f:
    f.write("\n".join(out[:200]) + "\n")

def wall(args):
    t = time.perf_counter()
    subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t

report = subprocess.run([zorv, "metamorph", "--socle-bench", "20", "seed.zorv"], capture_output=True, text=True)
errors = re.search(r"^diagnostics: (\d+)$", report.stdout, re.M)
cost = re.search(r"^coût +: ([0-9.]+) ms", report.stdout, re.M)
if report.returncode != 0 or not cost or not errors:
    sys.exit("socle_bench.sh: no cost line from metamorph --socle-bench:\n" + report.stdout + report.stderr)
check = min(wall([zorv, "check", "seed.zorv"]) for _ in range(rounds))
per = float(cost.group(1)) / 1e3
print("seed: 200 lines, %s error diagnostics" % errors.group(1))
print("metamorph --socle-bench 20   %8.1f ms per in-process compilation" % (per * 1e3))
print("zorv check seed.zorv         %8.1f ms" % (check * 1e3))
print("ratio                        %8.3fx   (target <= 0.50x)%s" % (per / check, "" if per / check <= 0.5 else "   OVER"))
PY
