#!/bin/sh
# bench/page_check_bench.sh [BUILD_DIR]: `zorv test PAGE.md` on pages of 10, 20, 40 and 80
# `zorv run` examples (each run twice, in English and in French), timed next to a fresh
# `zorv run` of one example file in the same session. Wall time and CPU time (the checker and
# all its copies) per run of an example; target: the CPU time per run at most 0.5x that of
# the fresh `zorv run` (the copies start with the catalogue and the Prelude ready), and the
# time per run flat from 10 to 80 examples (the largest page at most 1.5x the smallest).
# Each command runs three times in turn; the best is kept. Then `page_check_bench` (the line
# diff) when it is built. Exit status 1 when a target is missed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-"$root/build"}
zorv=${ZORV:-"$build/bin/zorv"}
[ -x "$zorv" ] || { echo "page_check_bench.sh: $zorv not built: nothing timed"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A page of N examples, each a small program of its own, with its records promoted.
gen() {
  n=$1 page=$work/page$1.md
  echo "# $n examples" > "$page"
  i=0
  while [ $i -lt "$n" ]; do
    cat >> "$page" <<PAGE

\`\`\`zorv run
square : Int -> Int
square x = x * x

main = map square [1 .. $i + 5]
\`\`\`
PAGE
    i=$((i + 1))
  done
  "$zorv" test --promote "$page" > /dev/null
}

printf 'square : Int -> Int\nsquare x = x * x\n\nmain = map square [1 .. 5]\n' > "$work/example.zorv"
for n in 10 20 40 80; do gen $n; done

status=0
python3 - "$zorv" "$work" <<'PY' || status=$?
import os, resource, subprocess, sys, time
zorv, work = sys.argv[1], sys.argv[2]

def timed(args):
    """(wall seconds, CPU seconds of the process and all it waited for)"""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    r = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if r.returncode != 0:
        sys.exit("page_check_bench.sh: failed: " + " ".join(args))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu

sizes = [10, 20, 40, 80]
commands = [("run", [zorv, "run", os.path.join(work, "example.zorv")], 1)]
commands += [(n, [zorv, "test", os.path.join(work, "page%d.md" % n)], 2 * n) for n in sizes]
best = {}
for _ in range(3):
    for name, args, runs in commands:
        wall, cpu = timed(args)
        w, c = best.get(name, (wall, cpu))
        best[name] = (min(w, wall / runs), min(c, cpu / runs))

fresh_wall, fresh_cpu = best["run"]
print("fresh zorv run: %.1f ms wall, %.1f ms CPU" % (fresh_wall * 1e3, fresh_cpu * 1e3))
print("processors: %d, copies at once: %d" % (os.cpu_count(), max(1, (os.cpu_count() or 1) // 2)))
print("%-9s %12s %12s %10s" % ("examples", "wall/run ms", "CPU/run ms", "CPU ratio"))
ok = True
for n in sizes:
    wall, cpu = best[n]
    ratio = cpu / fresh_cpu
    print("%-9d %12.2f %12.2f %9.2fx" % (n, wall * 1e3, cpu * 1e3, ratio))
    ok = ok and ratio <= 0.5
flat = best[80][1] / best[10][1]
print("CPU per run, 80 examples over 10: %.2fx (target <= 1.5)" % flat)
ok = ok and flat <= 1.5
print("target CPU per run <= 0.5x a fresh run:", "met" if ok else "MISSED")
sys.exit(0 if ok else 1)
PY
bench_bin=$(dirname "$zorv")/../bench/page_check_bench
[ -x "$bench_bin" ] && "$bench_bin"
exit $status
