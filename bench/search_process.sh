#!/bin/sh
# bench/search_process.sh [BUILD_DIR] [ROUNDS]: a fresh process per run, `zorv search "a -> a"`
# (which parses the standard library and never type-checks it) against `zorv check
# examples/hello.zorv` (which loads, checks and lowers the Prelude), in turn, ROUNDS rounds
# (default 10); prints the best wall time of each and the ratio (target: at most 0.5x). Both
# run from an empty scratch directory, so the search's workspace holds nothing.
default_rounds=10
. "$(dirname "$0")/process_bench_env.sh"
cd "$work"
python3 - "$zorv" "$root/examples/hello.zorv" "$rounds" <<'PY'
import subprocess, sys, time
zorv, hello, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
def wall(args):
    t = time.perf_counter()
    r = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode != 0:
        sys.exit("search_process.sh: %s exited with %d" % (" ".join(args[1:]), r.returncode))
    return time.perf_counter() - t
search, check = [], []
for _ in range(rounds):
    search.append(wall([zorv, "search", "a -> a"]))
    check.append(wall([zorv, "check", hello]))
s, c = min(search), min(check)
print("zorv search \"a -> a\"          %8.1f ms" % (s * 1e3))
print("zorv check examples/hello.zorv %8.1f ms" % (c * 1e3))
print("ratio search / check           %8.3fx   (target <= 0.50x)%s" % (s / c, "" if s / c <= 0.5 else "   OVER"))
PY
