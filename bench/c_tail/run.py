#!/usr/bin/env python3
"""run.py BUILD_DIR: tail calls in generated C against ocamlopt, in one run.

The two loops here (a self tail loop of two accumulators, 10^8 turns; four functions calling
each other in tail position, 10^7 deep) are written as C by `cc-harness --tail` (each function
in its statement form, as build-c writes it) under boehm, rc and lxr, built with gcc -O2, and
run under the default 8 MiB stack; their .ml twins are built with ocamlopt. Each time is the
best of three runs; the ratio is the C time over the OCaml time (target: at most 1.5).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def best_of(cmd, n=3):
    best, out = None, None
    for _ in range(n):
        t0 = time.perf_counter()
        p = subprocess.run(["sh", "-c", 'ulimit -s 8192 && exec "$@"', "sh"] + cmd, capture_output=True, check=True)
        dt = time.perf_counter() - t0
        best, out = (dt, p.stdout) if best is None or dt < best else (best, out)
    return best, out.decode().strip()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    harness = os.path.join(build, "tools", "cc-harness")
    with tempfile.TemporaryDirectory() as tmp:
        for prog in ("tail_loop", "mutual4"):
            # Compiled from a copy, so that ocamlopt's objects stay in the temporary directory.
            ml_src, ml_exe = os.path.join(tmp, prog + ".ml"), os.path.join(tmp, prog + "_ml")
            shutil.copyfile(os.path.join(HERE, prog + ".ml"), ml_src)
            subprocess.run(["ocamlopt", "-O3", "-unsafe", "-o", ml_exe, ml_src], cwd=tmp, check=True, capture_output=True)
            t_ml, out_ml = best_of([ml_exe])
            print(f"{prog:10} ocamlopt          {t_ml * 1000:8.1f} ms  {out_ml}")
            for mem in ("boehm", "rc", "lxr"):
                env = dict(os.environ, ZORV_C_MEM=mem, ZORV_C_NO_TRMC="1")
                unit = subprocess.run([harness, "--tail", os.path.join(HERE, prog + ".zorv")], env=env,
                                      capture_output=True, check=True).stdout
                c_file, exe = os.path.join(tmp, f"{prog}_{mem}.c"), os.path.join(tmp, f"{prog}_{mem}")
                with open(c_file, "wb") as f:
                    f.write(unit)
                libs = ["-lgc"] if mem == "boehm" else ["-lmimalloc"] if mem == "rc" else []
                subprocess.run(["gcc", "-std=gnu11", "-O2", "-w", c_file, "-o", exe] + libs + ["-lgmp", "-lm"],
                               check=True)
                t_c, out_c = best_of([exe])
                same = "" if out_c == out_ml else f"  (prints {out_c}, ocaml {out_ml})"
                print(f"{prog:10} C {mem:6}          {t_c * 1000:8.1f} ms  ratio {t_c / t_ml:5.2f}{same}")


if __name__ == "__main__":
    main()
