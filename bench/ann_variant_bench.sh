#!/bin/sh
# bench/ann_variant_bench.sh [BUILD_DIR] [ROUNDS]: `zorv ann-variant` against `zorv check` on
# generated programs of 1,000, 2,000 and 4,000 lines (list literals and unannotated `let`s
# for it to annotate), a fresh process each, in turn, ROUNDS rounds (default 5); prints the
# best wall time of each and the ratio (target: at most 1.5x at every size).
. "$(dirname "$0")/process_bench_env.sh"
cd "$work"
python3 - "$zorv" "$rounds" <<'PY'
import subprocess, sys, time
zorv, rounds = sys.argv[1], int(sys.argv[2])

def program(lines):
    out, i = [], 0
    while len(out) < lines:
        f = "f%d" % i
        out += [
            "%s : Int -> Int" % f,
            "%s n =" % f,
            "  let xs = [n, n + 1, %d]" % i,
            "      total = sum xs + length [True, False]",
            "  in total * 2",
            "",
        ]
        i += 1
    out += ["main : Int", "main = f0 1", ""]
    return "\n".join(out)

def wall(args, status):
    t = time.perf_counter()
    r = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode != status:
        sys.exit("ann_variant_bench.sh: %s exited with %d" % (" ".join(args[1:]), r.returncode))
    return time.perf_counter() - t

worst = 0.0
for lines in (1000, 2000, 4000):
    path = "gen%d.zorv" % lines
    with open(path, "w") as f:
        f.write(program(lines))
    ann, check = [], []
    for _ in range(rounds):
        ann.append(wall([zorv, "ann-variant", path], 0))
        check.append(wall([zorv, "check", path], 0))
    a, c = min(ann), min(check)
    worst = max(worst, a / c)
    print("%5d lines   ann-variant %8.1f ms   check %8.1f ms   ratio %6.3fx%s"
          % (lines, a * 1e3, c * 1e3, a / c, "" if a / c <= 1.5 else "   OVER"))
print("worst ratio ann-variant / check %.3fx   (target <= 1.50x)" % worst)
PY
