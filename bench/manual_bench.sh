#!/bin/sh
# bench/manual_bench.sh [BUILD_DIR]: `zorv doc --manuel` on generated manuals of 20, 40 and 80
# pages of three examples each. The examples run in forked copies of the process; the
# builder's own time is the processor time of the zorv process itself (read from the ended
# process before it is reaped, children excluded). Targets: the builder's own time at most
# 10% of the build's wall time, and linear in pages (its time per page for 80 pages at most
# 1.5x that for 20). Each build runs three times; the best is kept. Then the reconciliation
# of the translation file (bench/manual_bench, 100 to 400 paragraphs), reported only.
# Exit status 1 when a target is missed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-"$root/build"}
zorv=${ZORV:-"$build/bin/zorv"}
[ -x "$zorv" ] || { echo "manual_bench.sh: $zorv not built: nothing timed"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

gen() {
  n=$1 dir=$work/m$1
  mkdir -p "$dir/tour"
  printf '# Home\n\n## Tour\n\n' > "$dir/index.md"
  i=0
  while [ $i -lt "$n" ]; do
    printf -- '- [Page %d](tour/p%d.md)\n' $i $i >> "$dir/index.md"
    cat > "$dir/tour/p$i.md" <<MD
# Page $i

A paragraph of page $i, with \`code\`; the next page is [there](p$(( (i + 1) % n )).md).

\`\`\`zorv run
main : Unit with IO
main = printLine (show ($i * 2))
\`\`\`

## A section

\`\`\`zorv check
f : Int -> Int
f x = x + $i
\`\`\`

\`\`\`zorv error E0200.type_mismatch
main : Int
main = "page $i"
\`\`\`
MD
    i=$((i + 1))
  done
}

# "wall self" in seconds: the best wall time of three builds and the processor time of the
# zorv process itself in that run.
measure() {
  python3 - "$zorv" "$1" "$2" <<'PY'
import os, sys, time
zorv, root, out = sys.argv[1:]
tick = os.sysconf("SC_CLK_TCK")
best = None
for _ in range(3):
    t0 = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, 1); os.dup2(fd, 2)
        os.execv(zorv, [zorv, "doc", "--manuel", "--root", root, "--out", out])
    # Wait without reaping, so that the ended process's own times can still be read.
    os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
    wall = time.perf_counter() - t0
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    own = (int(fields[11]) + int(fields[12])) / tick  # utime + stime, children excluded
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("manual_bench.sh: the build failed")
    if best is None or wall < best[0]:
        best = (wall, own)
print(f"{best[0]:.3f} {best[1]:.3f}")
PY
}

status=0
first=""
echo "doc --manuel on generated manuals (three examples a page, run in both languages):"
for n in 20 40 80; do
  gen $n
  set -- $(measure "$work/m$n" "$work/out$n")
  wall=$1 own=$2
  line=$(python3 -c "
w, o, n = $wall, $own, $n
print(f'  {n:3d} pages: build {w:6.3f} s, builder {o:6.3f} s ({100 * o / w:4.1f}% of the build), {1000 * o / n:6.2f} ms a page')")
  echo "$line"
  python3 -c "import sys; sys.exit(0 if $own <= 0.10 * $wall else 1)" || { echo "    missed: the builder's own time is above 10% of the build"; status=1; }
  [ -n "$first" ] || first=$own
done
python3 -c "import sys; sys.exit(0 if $own / 80 <= 1.5 * max($first, 0.01) / 20 else 1)" \
  || { echo "  missed: the builder's time per page grows with the pages"; status=1; }

if [ -x "$build/bench/manual_bench" ]; then
  echo "reconciling the translation file (quadratic by design):"
  "$build/bench/manual_bench" --benchmark_format=console 2>/dev/null | grep BM_ | sed 's/^/  /'
fi
exit $status
