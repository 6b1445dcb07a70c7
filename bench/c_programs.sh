#!/bin/sh
# bench/c_programs.sh [BUILD_DIR] [PROGRAM...]: the programs of bench/programs compiled by
# `zorv build-c` + `gcc -O2` (Boehm strategy), next to their OCaml twins compiled by `ocamlopt`
# and to `zorv run`, in one session: user+system CPU time, the median of 3 rounds, each round
# running the C binary, the OCaml binary and `zorv run` in turn (so that a change of load
# touches them alike); the three outputs must agree. The same programs and the region kernels are also
# built under the rc and lxr strategies and run in turn with the Boehm binary, round after
# round (user+system CPU, best of 7, outputs checked): rc/boehm (target 1.2x) and lxr/rc
# (target 1.5x); peak RSS (/usr/bin/time -f %M, KiB) is given for the Boehm, rc and lxr
# binaries and for ocamlopt's. The region kernels loop_array and
# loop_cells are timed with native loops and with ZORV_C_NO_NATIVE_LOOPS=1 (target: within
# 1.5x ocamlopt, at least 10x faster than without native loops); a loop entered 10^6 times over
# one range gives its entries per second with its guard memo and with ZORV_C_NO_GUARD_MEMO=1. Prints the times, the ratios and whether the
# targets hold: nfib and queens within 1.5x ocamlopt; sieve, sort, sort_million (10^6 Ints),
# strings, dbl_kernel and word32_hash within 2.5x; handlers within 3x; every program at least 20x faster than
# `zorv run`. Then the growth of a compiled non-tail recursion (10^4, 10^5, 10^6 deep, under
# a 1 GiB stack), of a compiled tail loop (10^6, 10^7 iterations, default stack) and of the
# loop_array kernel over 10^6, 4*10^6 and 10^7 elements, whose times must grow linearly.
# Then the compile time of each program (build-c, then gcc -O2 compiling and linking) against
# ocamlopt's, user+system CPU, median of 3 rounds run in turn, and of them all together
# (target: within 2x ocamlopt).
# Ratios hold on a loaded machine; single figures do not.
# ocamlopt comes from Debian's ocaml-nox; without it the OCaml column is skipped.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-"$root/build"}
[ $# -gt 0 ] && shift
exec python3 - "$root" "$build" "$@" <<'PY'
import os, resource, shutil, subprocess, sys, tempfile, time

root, build, names = sys.argv[1], sys.argv[2], sys.argv[3:]
zorv = os.environ.get("ZORV", os.path.join(build, "bin", "zorv"))
targets = {"nfib": 1.5, "queens": 1.5, "sieve": 2.5, "sort": 2.5, "sort_million": 2.5, "strings": 2.5,
           "dbl_kernel": 2.5, "word32_hash": 2.5, "handlers": 3.0}
kernels = [n for n in names if n in ("loop_array", "loop_cells")] if names else ["loop_array", "loop_cells"]
names = [n for n in names if n not in kernels] if names else list(targets)
if not os.access(zorv, os.X_OK):
    print(f"c_programs.sh: {zorv} not built: nothing timed")
    sys.exit(0)
ocamlopt = shutil.which("ocamlopt")
if not ocamlopt:
    print("c_programs.sh: ocamlopt not found (apt-get install ocaml-nox): no OCaml column")


def big_stack():
    resource.setrlimit(resource.RLIMIT_STACK, (1 << 30, resource.getrlimit(resource.RLIMIT_STACK)[1]))


def cpu_run(cmd, stack=True, **kw):
    """(user+system CPU seconds of one run of cmd, its completed process)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    p = subprocess.run(cmd, capture_output=True, preexec_fn=big_stack if stack else None, **kw)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), p


def median(xs):
    xs = sorted(xs)
    n = len(xs)
    return xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2


def interleaved(cmds, rounds):
    """{key: (median user+system CPU seconds, output)} of `rounds` rounds, each running every
    command of `cmds` ({key: argv or None}) once in turn; (None, stderr) for a command whose
    run fails, and None for a missing command."""
    times, outs, dead = {k: [] for k in cmds}, {}, {}
    for _ in range(rounds):
        for k, cmd in cmds.items():
            if cmd is None or k in dead:
                continue
            t, p = cpu_run(cmd)
            if p.returncode != 0:
                dead[k] = p.stderr.decode(errors="replace").strip()
                continue
            times[k].append(t)
            outs[k] = p.stdout
    return {k: None if cmds[k] is None else (None, dead[k]) if k in dead else (median(times[k]), outs[k])
            for k in cmds}


def best(cmd, rounds, stack=True):
    """(best wall seconds, output) of `rounds` runs; None when a run fails."""
    times, out = [], None
    for _ in range(rounds):
        t0 = time.perf_counter()
        p = subprocess.run(cmd, capture_output=True, preexec_fn=big_stack if stack else None)
        times.append(time.perf_counter() - t0)
        if p.returncode != 0:
            return None, p.stderr.decode(errors="replace").strip()
        out = p.stdout
    return min(times), out


MEM_ROUNDS = 7


def alternated(exes, rounds):
    """{strategy: least user+system CPU seconds} over `rounds` rounds, each running every
    binary once in turn; None when a run fails or the outputs differ."""
    best_cpu, outs = {}, set()
    for _ in range(rounds):
        for mem, exe in exes.items():
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            p = subprocess.run([exe], capture_output=True, preexec_fn=big_stack)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            if p.returncode != 0:
                return None
            outs.add(p.stdout)
            cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
            best_cpu[mem] = min(best_cpu.get(mem, cpu), cpu)
    return best_cpu if len(outs) == 1 else None


LIBS = {"boehm": ["-lgmp", "-lgc", "-lm"], "rc": ["-lmimalloc", "-lgmp", "-lm"], "lxr": ["-lgmp", "-lm"]}


def build_c(src, work, name, mem="boehm", extra=None):
    """The binary, or None (with the reason printed) when build-c or gcc fails."""
    c, exe = os.path.join(work, name + ".c"), os.path.join(work, name)
    env = dict(os.environ, ZORV_C_MEM=mem, **(extra or {}))
    with open(c, "wb") as f:
        p = subprocess.run([zorv, "build-c", src], stdout=f, stderr=subprocess.PIPE, env=env)
    if p.returncode != 0:
        print(f"{name}: build-c failed: {p.stderr.decode(errors='replace').strip().splitlines()[0]}")
        return None
    subprocess.run(["gcc", "-O2", "-w", c, "-o", exe] + LIBS[mem], check=True)
    return exe


def judge(notes, ratio, most, gain, least, gain_text):
    """Each target's verdict appended to notes: the ratio to ocamlopt at most `most`, the gain at
    least `least`; whether a note reports a failure."""
    if ratio is not None:
        notes.append(f"{'ok' if ratio <= most else 'MISSED'} <= {most}x ocamlopt")
    if gain is not None:
        notes.append(f"{'ok' if gain >= least else 'MISSED'} >= {least}{gain_text}")
    return any(n.isupper() or "MISSED" in n for n in notes)


# Programs of bench/programs at another size: name -> (program, its size's text, the new one).
VARIANTS = {"sort_million": ("sort", "randoms 200000 42", "randoms 1000000 42")}


def source(work, name, ext):
    """The path of a program's source (ext ".zorv" or ".ml"); a variant is written into work."""
    if name not in VARIANTS:
        return os.path.join(root, "bench", "programs", name + ext)
    base, old, new = VARIANTS[name]
    path = os.path.join(work, name + ext)
    if not os.path.exists(path):
        with open(os.path.join(root, "bench", "programs", base + ext)) as f, open(path, "w") as g:
            g.write(f.read().replace(old, new))
    return path


def build_ml(work, name):
    """The OCaml twin compiled by ocamlopt, or None when there is no twin or no ocamlopt."""
    ml = source(work, name, ".ml")
    if not ocamlopt or not os.path.exists(ml):
        return None
    # Compiled from a copy, so that ocamlopt's object files stay in the scratch directory.
    mexe, mcopy = os.path.join(work, name + ".opt"), os.path.join(work, name + ".ml")
    if ml != mcopy:
        shutil.copy(ml, mcopy)
    subprocess.run([ocamlopt, "-o", mexe, mcopy], check=True, cwd=work, capture_output=True)
    return mexe


def peak_kib(cmd):
    """Peak RSS of one run, in KiB (GNU time), or None."""
    if not os.access("/usr/bin/time", os.X_OK):
        return None
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, capture_output=True, preexec_fn=big_stack)
    try:
        return int(p.stderr.decode().strip().splitlines()[-1])
    except (ValueError, IndexError):
        return None


failed = False
built = {}
fmt = lambda x: f"{x:9.3f}" if x is not None else f"{'-':>9}"
with tempfile.TemporaryDirectory() as work:
    print(f"{'program':<12} {'build-c':>9} {'ocamlopt':>9} {'zorv run':>9} {'vs ocaml':>9} {'run/C':>8}  targets   (user+sys CPU s, median of 3, in turn)")
    for name in names:
        src = source(work, name, ".zorv")
        exe = build_c(src, work, name)
        if exe is None:
            failed = True
            continue
        mexe = build_ml(work, name)
        r = interleaved({"c": [exe], "ml": [mexe] if mexe else None, "run": [zorv, "run", src]}, 3)
        c_time, c_out = r["c"]
        ml_time, ml_out = r["ml"] or (None, None)
        run_time, run_out = r["run"]
        notes = []
        if c_time is None or run_time is None:
            notes.append("FAILED RUN")
        elif c_out != run_out or (ml_out is not None and ml_out != c_out):
            notes.append("OUTPUTS DIFFER")
        ratio = c_time / ml_time if c_time and ml_time else None
        speedup = run_time / c_time if c_time and run_time else None
        failed |= judge(notes, ratio, targets.get(name, 2.5), speedup, 20, "x run")
        print(f"{name:<12} {fmt(c_time)} {fmt(ml_time)} {fmt(run_time)} "
              f"{(f'{ratio:8.2f}x' if ratio else '-'):>9} {(f'{speedup:7.0f}x' if speedup else '-'):>8}  {', '.join(notes)}")
        built[name] = (src, exe, c_time, c_out, mexe, ml_time)

    # The reference-counting strategies beside Boehm: the three binaries of a program run in
    # turn, round after round, so that a change of load touches all three alike; each keeps
    # its least user+system CPU time. Targets: rc within 1.2x Boehm, lxr within 1.5x rc.
    print(f"\n{'program':<12} {'boehm':>9} {'rc':>9} {'lxr':>9} {'rc/boehm':>9} {'lxr/rc':>8}"
          f"   peak KiB: boehm / rc / lxr / ocamlopt  (user+sys CPU s, best of {MEM_ROUNDS}, alternated)")
    for name in list(built) + kernels:
        src = source(work, name, ".zorv")
        exes = {"boehm": built[name][1] if name in built else build_c(src, work, name)}
        for mem in ("rc", "lxr"):
            exes[mem] = build_c(src, work, f"{name}_{mem}", mem)
        if not all(exes.values()):
            failed = True
            continue
        times = alternated(exes, MEM_ROUNDS)
        if times is None:
            print(f"{name}: OUTPUTS DIFFER or a run failed under boehm, rc or lxr")
            failed = True
            continue
        mexe = built[name][4] if name in built else build_ml(work, name)
        peaks = [peak_kib([exes[m]]) for m in ("boehm", "rc", "lxr")] + [peak_kib([mexe]) if mexe else None]
        rc_boehm, lxr_rc = times["rc"] / times["boehm"], times["lxr"] / times["rc"]
        notes = [f"{'ok' if rc_boehm <= 1.2 else 'MISSED'} rc <= 1.2x boehm",
                 f"{'ok' if lxr_rc <= 1.5 else 'MISSED'} lxr <= 1.5x rc"]
        failed |= rc_boehm > 1.2 or lxr_rc > 1.5
        print(f"{name:<12} {fmt(times['boehm'])} {fmt(times['rc'])} {fmt(times['lxr'])} {rc_boehm:8.2f}x "
              f"{lxr_rc:7.2f}x   " + " / ".join(str(k) if k is not None else "-" for k in peaks)
              + "   " + ", ".join(notes))

    # The region kernels: native loops against the ordinary loops and ocamlopt.
    print(f"\n{'kernel':<12} {'native':>9} {'no native':>9} {'ocamlopt':>9} {'vs ocaml':>9} {'gain':>8}  targets")
    for name in kernels:
        src = source(work, name, ".zorv")
        exe = build_c(src, work, name)
        slow = build_c(src, work, name + "_nonative", extra={"ZORV_C_NO_NATIVE_LOOPS": "1"})
        if not exe or not slow:
            failed = True
            continue
        t, out = best([exe], 3)
        t_slow, out_slow = best([slow], 1)
        ml_time = None
        mexe = build_ml(work, name)
        if mexe:
            ml_time, _ = best([mexe], 3)
        notes = []
        if out != out_slow:
            notes.append("OUTPUTS DIFFER")
        ratio = t / ml_time if t and ml_time else None
        gain = t_slow / t if t and t_slow else None
        failed |= judge(notes, ratio, 1.5, gain, 10, "x without native loops")
        print(f"{name:<12} {fmt(t)} {fmt(t_slow)} {fmt(ml_time)} {(f'{ratio:8.2f}x' if ratio else '-'):>9} "
              f"{(f'{gain:7.1f}x' if gain else '-'):>8}  {', '.join(notes)}")

    # The guard memo: a short counted loop entered once per element of a list of 10^6, always
    # over the same range, pays its entry checks once with the memo and at every entry without.
    entries = 10**6
    src = os.path.join(work, "loop_entries.zorv")
    with open(src, "w") as f:
        f.write("kernel : Int -> Int -> Int\nkernel width m =\n  arr <- newArr (3 * width + 3) 1\n"
                "  var total := 0\n  for r in [1 .. m]\n    var s := 0\n    var i := 0\n    while i < width\n"
                "      a <- getArr arr (3 * i + 1)\n      b <- getArr arr (3 * i + 2)\n      s := s + a * b\n"
                "      i := i + 1\n    total := total + s\n  total\n\n"
                f"main : Unit with Stdout\nmain = print (kernel 8 {entries})\n")
    memo = build_c(src, work, "loop_entries")
    no_memo = build_c(src, work, "loop_entries_nomemo", extra={"ZORV_C_NO_GUARD_MEMO": "1"})
    if memo and no_memo:
        t, out = best([memo], 3)
        t_no, out_no = best([no_memo], 3)
        same = out == out_no and t is not None and t_no is not None
        failed |= not same
        print(f"\nguard memo, a loop entered {entries} times: {entries / t:,.0f} entries/s with the memo, "
              f"{entries / t_no:,.0f} without (ZORV_C_NO_GUARD_MEMO=1)" if same else "\nguard memo: OUTPUTS DIFFER")
    else:
        failed = True

    # Compile time: build-c and gcc -O2 (compiling and linking) against ocamlopt, each the
    # median user+system CPU time of 3 rounds run in turn; "runtime" is gcc on the same unit with
    # main reduced to a stub, what any program pays. Target: build-c + gcc within 2x ocamlopt
    # over all the programs together (some 300 lines each way).
    def cpu(cmd, **kw):
        t, p = cpu_run(cmd, stack=False, **kw)
        if p.returncode != 0:
            raise subprocess.CalledProcessError(p.returncode, cmd, p.stdout, p.stderr)
        return t

    print(f"\n{'compile':<12} {'build-c':>9} {'gcc -O2':>9} {'runtime':>9} {'ocamlopt':>9} {'C/ocaml':>8}"
          "   (user+sys CPU s, median of 3, in turn)")
    totals = {}
    for name in built:
        src, c, rt = built[name][0], os.path.join(work, name + "_ct.c"), os.path.join(work, name + "_rt.c")
        with open(c, "wb") as f:
            subprocess.run([zorv, "build-c", src], stdout=f, check=True)
        with open(c) as f, open(rt, "w") as g:
            text = f.read()
            g.write(text[:text.rfind("ZORV_ONCE static int zorv_main(void){")] + "int main(void){ return zorv_on_own_stack(0); }\n")
        ml = source(work, name, ".ml")
        rounds = {}
        for _ in range(3):
            t = {"build-c": cpu([zorv, "build-c", src]),
                 "gcc": cpu(["gcc", "-O2", "-w", c, "-o", c[:-2]] + LIBS["boehm"]),
                 "runtime": cpu(["gcc", "-O2", "-w", rt, "-o", rt[:-2]] + LIBS["boehm"])}
            if ocamlopt and os.path.exists(ml):
                shutil.copy(ml, os.path.join(work, name + "_ct.ml"))
                t["ocamlopt"] = cpu([ocamlopt, "-o", c[:-2] + ".opt", name + "_ct.ml"], cwd=work)
            for k, v in t.items():
                rounds.setdefault(k, []).append(v)
        b = {k: median(v) for k, v in rounds.items()}
        for k, v in b.items():
            totals[k] = totals.get(k, 0.0) + v
        ratio = (b["build-c"] + b["gcc"]) / b["ocamlopt"] if b.get("ocamlopt") else None
        print(f"{name:<12} {fmt(b['build-c'])} {fmt(b['gcc'])} {fmt(b['runtime'])} {fmt(b.get('ocamlopt'))} "
              f"{(f'{ratio:7.2f}x' if ratio else '-'):>8}")
    if totals.get("ocamlopt"):
        ratio = (totals["build-c"] + totals["gcc"]) / totals["ocamlopt"]
        print(f"{'all':<12} {fmt(totals['build-c'])} {fmt(totals['gcc'])} {fmt(totals['runtime'])} "
              f"{fmt(totals['ocamlopt'])} {ratio:7.2f}x  {'ok' if ratio <= 2 else 'MISSED'} <= 2x ocamlopt")
        failed |= ratio > 2

    print("\ngrowth of compiled programs (best of 3):")
    deep = "sumTo : Int -> Int\nsumTo n = if n == 0 then 0 else n + sumTo (n - 1)\n\n" \
           "main : Unit with Stdout\nmain = print (sumTo {n})\n"
    loop = "count : Int -> Int -> Int\ncount i acc = if i == 0 then acc else count (i - 1) (acc + i)\n\n" \
           "main : Unit with Stdout\nmain = print (count {n} 0)\n"
    with open(os.path.join(root, "bench", "programs", "loop_array.zorv")) as f:
        kernel = f.read().replace("kernel 10000000", "kernel {n}")
    for label, text, sizes, stack in [("non-tail recursion", deep, [10**4, 10**5, 10**6], True),
                                      ("tail loop (8 MiB stack)", loop, [10**6, 10**7], False),
                                      ("loop_array elements", kernel, [10**6, 4 * 10**6, 10**7], True)]:
        row = []
        for n in sizes:
            src = os.path.join(work, f"g{n}.zorv")
            with open(src, "w") as f:
                f.write(text.replace("{n}", str(n)))
            exe = build_c(src, work, f"g{n}")
            t, out = best([exe], 3, stack=stack) if exe else (None, "build failed")
            row.append(f"{n:>9}: {t:.4f}s ({t / n * 1e9:.1f} ns each)" if t is not None else f"{n:>9}: FAILED ({out})")
            failed |= t is None
        print(f"  {label:<24} " + "  ".join(row))
print("\nload:", open("/proc/loadavg").read().split()[:3])
sys.exit(1 if failed else 0)
PY
