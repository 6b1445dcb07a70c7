#!/usr/bin/python3
"""bench/c_run_side.py BASE_ZORV NEW_ZORV [PROGRAM...]: the run time of the programs that two
builds of zorv compile, side by side. Each program of bench/programs (default: those of
c_programs.sh's table; sort_million is sort over 10^6 Ints) is built by `zorv build-c` +
`gcc -O2` under each binary and each of the boehm and rc strategies, and its OCaml twin by
`ocamlopt`; the five executables then run in turn, round after round (ROUNDS, default 5),
and each keeps the median of its user+system CPU times; their outputs must agree. Prints the
times and the ratios: base and new against ocamlopt (boehm), rc against boehm for each.
Ratios hold on a loaded machine; single figures do not.
"""
import os, resource, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from side_kit import cpu as cpu_of  # noqa: E402

if len(sys.argv) < 3:
    sys.exit(f"usage: {sys.argv[0]} BASE_ZORV NEW_ZORV [PROGRAM...]")
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
base, new, names = sys.argv[1], sys.argv[2], sys.argv[3:]
names = names or ["handlers", "nfib", "queens", "sieve", "sort", "sort_million", "strings"]
rounds = int(os.environ.get("ROUNDS", "5"))
LIBS = {"boehm": ["-lgmp", "-lgc", "-lm"], "rc": ["-lmimalloc", "-lgmp", "-lm"]}
VARIANTS = {"sort_million": ("sort", "randoms 200000 42", "randoms 1000000 42")}


def big_stack():
    resource.setrlimit(resource.RLIMIT_STACK, (1 << 30, resource.getrlimit(resource.RLIMIT_STACK)[1]))


def median(xs):
    xs = sorted(xs)
    n = len(xs)
    return xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2


def source(work, name, ext):
    if name not in VARIANTS:
        return os.path.join(root, "bench", "programs", name + ext)
    stem, old, text = VARIANTS[name]
    path = os.path.join(work, name + ext)
    with open(os.path.join(root, "bench", "programs", stem + ext)) as f, open(path, "w") as g:
        g.write(f.read().replace(old, text))
    return path


def build_c(zorv, src, exe, mem):
    with open(exe + ".c", "wb") as f:
        subprocess.run([zorv, "build-c", src], stdout=f, check=True, env=dict(os.environ, ZORV_C_MEM=mem))
    subprocess.run(["gcc", "-O2", "-w", exe + ".c", "-o", exe] + LIBS[mem], check=True)
    return exe


print(f"{'program':13} {'ocamlopt':>8} {'base':>8} {'new':>8} {'base/ml':>8} {'new/ml':>8}"
      f" {'base rc':>8} {'new rc':>8} {'rc/b base':>9} {'rc/b new':>9}   (user+sys CPU s, median of {rounds}, in turn)")
with tempfile.TemporaryDirectory() as work:
    for name in names:
        src, ml = source(work, name, ".zorv"), source(work, name, ".ml")
        shutil.copy(ml, os.path.join(work, name + ".ml")) if ml != os.path.join(work, name + ".ml") else None
        subprocess.run(["ocamlopt", "-o", name + ".opt", name + ".ml"], cwd=work, check=True, capture_output=True)
        exes = {"ml": os.path.join(work, name + ".opt")}
        for label, zorv in (("base", base), ("new", new)):
            for mem in ("boehm", "rc"):
                exes[f"{label}-{mem}"] = build_c(zorv, src, os.path.join(work, f"{name}-{label}-{mem}"), mem)
        times, outs = {k: [] for k in exes}, set()
        for _ in range(rounds):
            for k, exe in exes.items():
                t, out = cpu_of([exe], preexec_fn=big_stack)
                times[k].append(t)
                outs.add(out)
        m = {k: median(v) for k, v in times.items()}
        note = "" if len(outs) == 1 else "   OUTPUTS DIFFER"
        print(f"{name:13} {m['ml']:8.3f} {m['base-boehm']:8.3f} {m['new-boehm']:8.3f}"
              f" {m['base-boehm'] / m['ml']:7.2f}x {m['new-boehm'] / m['ml']:7.2f}x"
              f" {m['base-rc']:8.3f} {m['new-rc']:8.3f} {m['base-rc'] / m['base-boehm']:8.2f}x"
              f" {m['new-rc'] / m['new-boehm']:8.2f}x{note}", flush=True)
print("load:", open("/proc/loadavg").read().split()[:3])
