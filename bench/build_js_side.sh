#!/bin/sh
# bench/build_js_side.sh BASE_ZORV NEW_ZORV [ROUNDS] [PROGRAM...]: the programs of bench/programs
# compiled by two `zorv` binaries' build-js and run by node, side by side with CPython (Debian's
# /usr/bin/python3) and node's own start (`node -e 1`), alternated in one run so that a loaded
# machine weighs on all alike. Each figure is the median CPU time (user + sys, of the process and
# its threads) of ROUNDS runs (5), and beside it the largest peak resident memory of those runs;
# the new program's output is checked against the program's .out. Ratios: each build over
# CPython, and new over base. Wall times are not used.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
base=$1 new=$2
rounds=${3:-5}
[ $# -ge 3 ] && shift 3 || shift $#
progs=${*:-"nfib queens sieve sort sort_million strings folds handlers loop_cells"}
py=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "| program | base js | new js | CPython | node -e 1 | base/py | new/py | new/base | MB base | MB new | MB CPython | MB node -e 1 |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for p in $progs; do
  "$base" build-js "$here/programs/$p.zorv" >"$work/base.js"
  "$new" build-js "$here/programs/$p.zorv" >"$work/new.js"
  if [ -f "$here/programs/$p.out" ] && ! node "$work/new.js" | cmp -s - "$here/programs/$p.out"; then
    echo "$p: the new program's output differs from $p.out"
  fi
  "$py" - "$p" "$rounds" "$work" "$here/programs/$p.py" <<'PY'
import os, statistics, sys
p, rounds, work, script = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
cmds = [["node", work + "/base.js"], ["node", work + "/new.js"], ["/usr/bin/python3", script], ["node", "-e", "1"]]
cpu = [[] for _ in cmds]
mem = [0 for _ in cmds]
for _ in range(rounds):
    for i, c in enumerate(cmds):
        pid = os.fork()
        if pid == 0:
            out = os.open(os.devnull, os.O_WRONLY)
            os.dup2(out, 1)
            os.execvp(c[0], c)
        _, _, ru = os.wait4(pid, 0)
        cpu[i].append(ru.ru_utime + ru.ru_stime)
        mem[i] = max(mem[i], ru.ru_maxrss / 1024)
b, n, py, start = (statistics.median(x) for x in cpu)
mb = " | ".join(f"{m:.0f}" for m in mem)
print(f"| {p} | {b:.3f} | {n:.3f} | {py:.3f} | {start:.3f} | {b / py:.2f} | {n / py:.2f} | {n / b:.2f} | {mb} |", flush=True)
PY
done
