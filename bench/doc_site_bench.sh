#!/bin/sh
# bench/doc_site_bench.sh [BUILD_DIR]: the documentation commands timed in one session next to
# `zorv check examples/hello.zorv` (which prepares the Prelude): `zorv doc` (the Prelude's
# Markdown) must take at most 0.2x and `zorv doc --site --root lib` at most 1.0x of it. Then
# the site of generated trees of 50, 100, 200 and 400 modules: the time per module must stay
# flat (the largest tree at most 1.5x the per-module time of the smallest). Each command runs
# five times in turn; the best wall time is kept. Exit status 1 when a target is missed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-"$root/build"}
zorv=${ZORV:-"$build/bin/zorv"}
[ -x "$zorv" ] || { echo "doc_site_bench.sh: $zorv not built: nothing timed"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$root"

# best SECONDS of five runs of COMMAND..., timed around the child process alone.
best() {
  python3 - "$@" <<'PY'
import subprocess, sys, time
b = None
for _ in range(5):
    t0 = time.perf_counter()
    r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t = time.perf_counter() - t0
    if r.returncode != 0:
        sys.exit("doc_site_bench.sh: failed: " + " ".join(sys.argv[1:]))
    b = t if b is None or t < b else b
print(b)
PY
}

check=$(best "$zorv" check examples/hello.zorv)
md=$(best "$zorv" doc)
site=$(best "$zorv" doc --site --root lib --out "$work/lib-site")

# A generated tree of N modules, each with a data type, an interface and its implementation,
# and documented functions that mention the neighbouring module's type.
gen() {
  n=$1 dir=$work/tree$1
  mkdir -p "$dir/Gen"
  i=0
  while [ $i -lt "$n" ]; do
    j=$(( (i + 1) % n ))
    cat > "$dir/Gen/M$i.zorv" <<ZORV
## Module $i

-- | A value of module $i.
data T$i = A$i Int | B$i

-- | Things shown by module $i.
interface Show$i a where
  show$i : a -> String

implementation Show$i T$i where
  show$i x = "t"

-- | Turns a \`T$i\` into a \`T$j\`.
pub convert$i : T$i -> T$j

-- | The size of a \`T$i\`.
pub size$i : T$i -> Int
ZORV
    i=$((i + 1))
  done
}

rows=""
for n in 50 100 200 400; do
  gen $n
  t=$(best "$zorv" doc --site --root "$work/tree$n" --out "$work/out$n")
  rows="$rows $n:$t"
done

python3 - "$check" "$md" "$site" $rows <<'PY'
import sys
check, md, site = map(float, sys.argv[1:4])
rows = [(int(a), float(b)) for a, b in (r.split(":") for r in sys.argv[4:])]
ok = True
print(f"zorv check examples/hello.zorv   {check*1000:8.1f} ms")
r = md / check
print(f"zorv doc (Prelude Markdown)      {md*1000:8.1f} ms  {r:5.2f}x  (target <= 0.2x) {'ok' if r <= 0.2 else 'MISSED'}")
ok &= r <= 0.2
r = site / check
print(f"zorv doc --site --root lib       {site*1000:8.1f} ms  {r:5.2f}x  (target <= 1.0x) {'ok' if r <= 1.0 else 'MISSED'}")
ok &= r <= 1.0
first = rows[0][1] / rows[0][0]
for n, t in rows:
    per = t / n
    print(f"site of {n:4d} modules            {t*1000:8.1f} ms  {per*1e6:7.1f} us/module  {per/first:4.2f}x")
growth = (rows[-1][1] / rows[-1][0]) / first
print(f"per-module time, {rows[-1][0]} vs {rows[0][0]} modules: {growth:.2f}x (target <= 1.5x) {'ok' if growth <= 1.5 else 'MISSED'}")
ok &= growth <= 1.5
sys.exit(0 if ok else 1)
PY
