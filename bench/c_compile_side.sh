#!/bin/sh
# bench/c_compile_side.sh BASE_ZORV NEW_ZORV [PROGRAM...]: the compile CPU of two builds of zorv
# side by side: for each program of bench/programs (default: those of c_programs.sh's compile
# table), `zorv build-c` + `gcc -O2` (compiling and linking, Boehm strategy) under each binary
# and `ocamlopt` of its OCaml twin, run in turn, user+system CPU, the median of 5 rounds; then
# the two executables run in turn (median of 5, outputs compared), to show that run times did
# not move. Ratios hold on a loaded machine; single figures do not.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 BASE_ZORV NEW_ZORV [PROGRAM...]" >&2; exit 2; }
exec /usr/bin/python3 - "$root" "$@" <<'PY'
import os, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(sys.argv[1], "bench"))
from side_kit import cpu  # noqa: E402

root, base, new, names = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
names = names or ["nfib", "queens", "sieve", "sort", "strings", "dbl_kernel", "word32_hash", "handlers"]
LIBS = ["-lgmp", "-lgc", "-lm"]


def median(xs):
    xs = sorted(xs)
    return xs[len(xs) // 2]


totals = {}
with tempfile.TemporaryDirectory() as work:
    print(f"{'program':12} {'base C':>8} {'new C':>8} {'ocamlopt':>8} {'base/ml':>8} {'new/ml':>8}"
          f"   {'run base':>8} {'run new':>8}   (user+sys CPU s, median of 5, in turn)")
    for name in names:
        src = os.path.join(root, "bench", "programs", name + ".zorv")
        shutil.copy(os.path.join(root, "bench", "programs", name + ".ml"), os.path.join(work, name + ".ml"))
        compile_times, run_times, outputs = {}, {}, {}
        for _ in range(5):
            for key, zorv in (("base", base), ("new", new)):
                c = os.path.join(work, f"{name}_{key}.c")
                t_gen, text = cpu([zorv, "build-c", src])
                with open(c, "wb") as f:
                    f.write(text)
                t_gcc, _ = cpu(["gcc", "-O2", "-w", c, "-o", c[:-2]] + LIBS)
                compile_times.setdefault(key, []).append(t_gen + t_gcc)
            t, _ = cpu(["ocamlopt", "-o", os.path.join(work, name + ".opt"), name + ".ml"], cwd=work)
            compile_times.setdefault("ml", []).append(t)
        for _ in range(5):
            for key in ("base", "new"):
                t, outputs[key] = cpu([os.path.join(work, f"{name}_{key}")])
                run_times.setdefault(key, []).append(t)
        if outputs["base"] != outputs["new"]:
            sys.exit(f"{name}: OUTPUTS DIFFER")
        b = {k: median(v) for k, v in compile_times.items()}
        for k, v in b.items():
            totals[k] = totals.get(k, 0.0) + v
        print(f"{name:12} {b['base']:8.3f} {b['new']:8.3f} {b['ml']:8.3f} {b['base'] / b['ml']:7.2f}x "
              f"{b['new'] / b['ml']:7.2f}x   {median(run_times['base']):8.3f} {median(run_times['new']):8.3f}", flush=True)
    print(f"{'all':12} {totals['base']:8.3f} {totals['new']:8.3f} {totals['ml']:8.3f} "
          f"{totals['base'] / totals['ml']:7.2f}x {totals['new'] / totals['ml']:7.2f}x")
print("load:", open("/proc/loadavg").read().split()[:3])
PY
