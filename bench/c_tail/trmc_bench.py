#!/usr/bin/env python3
"""trmc_bench.py BUILD_DIR: TRMC loops of generated C under rc, in one run.

- sort and sieve of bench/programs (their `main` made pure, so that `c-dump --unit --pure`
  writes them): C under rc with the loops, the same with ZORV_C_NO_TRMC=1, and ocamlopt
  (targets: within 1.5x ocamlopt, at most 0.8x the time without the loops), with the OCaml
  twins in an unlimited stack;
- map (+1) over an owned list of 10^6 and 10^7 elements: time, peak RSS (/usr/bin/time -f %M)
  against the list itself (32 bytes a cell), reuse hits (a second build with ZORV_RC_STATS)
  against the cells, all in the default 8 MiB stack (targets: RSS at most the list + 10%,
  hits at least 99% of the cells, time linear as the length doubles... and grows tenfold).
Each time is the best of three runs.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = os.path.join(HERE, "..", "programs")

MAP = """
upto : Int -> Int -> List Int
upto a b = if a > b then [] else a :: upto (a + 1) b

incr : List Int -> List Int
incr xs = case xs of
  [] -> []
  y :: ys -> (y + 1) :: incr ys

total : Int -> List Int -> Int
total acc xs = case xs of
  [] -> acc
  y :: ys -> total (acc + y) ys

main : Int
main = total 0 (incr (upto 1 N))
"""


def timed(cmd, env=None, stack="8192"):
    """(seconds, stdout, stderr, peak RSS in KiB) of one run, in the default stack unless told."""
    t0 = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "sh", "-c", f'ulimit -s {stack} && exec "$@"', "sh"] + cmd,
                       capture_output=True, env=env)
    dt = time.perf_counter() - t0
    err = p.stderr.decode()
    if p.returncode != 0:
        raise RuntimeError(f"{cmd[0]}: status {p.returncode}\n{err[-2000:]}")
    rss = int(err.strip().splitlines()[-1])
    return dt, p.stdout.decode().strip(), err, rss


def best_of(cmd, env=None, n=3, stack="8192"):
    runs = [timed(cmd, env, stack) for _ in range(n)]
    return min(runs, key=lambda r: r[0])


def build_c(c_dump, src, tmp, tag, extra_env, cflags=()):
    env = dict(os.environ, ZORV_C_MEM="rc", **extra_env)
    unit = subprocess.run([c_dump, src, "--unit", "--pure"], env=env, capture_output=True, check=True).stdout
    c_file, exe = os.path.join(tmp, tag + ".c"), os.path.join(tmp, tag)
    with open(c_file, "wb") as f:
        f.write(unit)
    subprocess.run(["gcc", "-std=gnu11", "-O2", "-w", c_file, "-o", exe, *cflags, "-lmimalloc", "-lgmp", "-lm"],
                   check=True)
    return exe


def pure_copy(name, tmp):
    """The program with `main = printLine (show e)` turned into `main = e` of type Int."""
    with open(os.path.join(PROGRAMS, name + ".zorv"), encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"main : Unit with Stdout\nmain = printLine \(show (.*)\)\n", r"main : Int\nmain = \1\n", text)
    path = os.path.join(tmp, name + ".zorv")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    c_dump = os.path.join(build, "tools", "c-dump")
    with tempfile.TemporaryDirectory() as tmp:
        for prog in ("sort", "sieve"):
            ml_src, ml_exe = os.path.join(tmp, prog + ".ml"), os.path.join(tmp, prog + "_ml")
            shutil.copyfile(os.path.join(PROGRAMS, prog + ".ml"), ml_src)
            subprocess.run(["ocamlopt", "-O3", "-unsafe", "-o", ml_exe, ml_src], cwd=tmp, check=True,
                           capture_output=True)
            t_ml, out_ml, _, _ = best_of([ml_exe], stack="unlimited")
            src = pure_copy(prog, tmp)
            try:
                on = build_c(c_dump, src, tmp, prog + "_trmc", {})
            except subprocess.CalledProcessError as e:
                print(f"{prog:6} not compiled: {e.stderr.decode(errors='replace').strip()[:300]}")
                continue
            off = build_c(c_dump, src, tmp, prog + "_notrmc", {"ZORV_C_NO_TRMC": "1"})
            # sort's merge uses its scrutinee again, so it is no TRMC function and recurses as
            # deep as the list, as OCaml's does: both get the unlimited stack.
            t_on, out_on, _, _ = best_of([on], stack="unlimited")
            t_off, out_off, _, _ = best_of([off], stack="unlimited")
            same = "" if out_on == out_ml == out_off else f"  (prints {out_on} / {out_off}, ocaml {out_ml})"
            print(f"{prog:6} ocamlopt {t_ml * 1000:8.1f} ms | rc {t_on * 1000:8.1f} ms ({t_on / t_ml:4.2f}x ocaml) | "
                  f"rc without TRMC {t_off * 1000:8.1f} ms (with/without {t_on / t_off:4.2f}){same}")
        base = None
        for n in (10**6, 2 * 10**6, 10**7):
            src = os.path.join(tmp, f"map_{n}.zorv")
            with open(src, "w", encoding="utf-8") as f:
                f.write(MAP.replace("N", str(n)))
            exe = build_c(c_dump, src, tmp, f"map_{n}", {})
            stats = build_c(c_dump, src, tmp, f"map_{n}_stats", {}, ("-DZORV_RC_STATS",))
            t, out, _, rss = best_of([exe])
            _, _, err, _ = timed([stats], dict(os.environ, ZORV_RC_STATS="1"))
            hits = int(re.search(r"rc-reuse: hit=(\d+)", err).group(1))
            list_kib = n * 32 / 1024
            want = n * (n + 1) // 2 + n
            ok = "" if out == str(want) else f"  (prints {out}, expected {want})"
            base = base or (t, n)
            print(f"map {n:>9}: {t * 1000:8.1f} ms ({t / base[0] / (n / base[1]):4.2f} of linear) | peak RSS "
                  f"{rss / 1024:7.1f} MiB = {rss / list_kib:4.2f}x the list | reuse hits {hits} "
                  f"({100 * hits / n:5.1f}% of cells){ok}")


if __name__ == "__main__":
    main()
