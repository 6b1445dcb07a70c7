#!/usr/bin/env python3
"""strategies.py ZORV [--configs NAME,...] [--no-trmc] [--jobs N] [PROGRAM...]

The build-c differential corpus of check.py (all of it when no program is named) under the
reference-counting strategies and under the sanitizers, each program compared with `zorv run`
as check.py compares it:

  rc            ZORV_C_MEM=rc, mimalloc
  lxr           ZORV_C_MEM=lxr
  rc-asan       rc without mimalloc, -fsanitize=address,undefined, leaks checked at exit
  lxr-asan      lxr, -fsanitize=address,undefined, leaks checked at exit
  boehm-asan    boehm (the default strategy), -fsanitize=address,undefined (the collector's
                heap is its own: no leak check)
  rc-valgrind   rc generated with ZORV_C_NO_MIMALLOC=1, built at -O2 -g (so that calls in
                tail position are jumps, as in every real build) and run under valgrind with
                its own stack, as every run: no error and nothing definitely lost

The sanitized builds are at -O1 -foptimize-sibling-calls (check.py's CHECK_OPT), the others
at -O2. All six by default; --configs picks some (the test build_c_sanitized runs rc-asan and
boehm-asan). --no-trmc sets ZORV_C_NO_TRMC=1 when generating.
A run by hand (it takes longer than a ctest should): the programs WAITING in check.py are
reported but do not fail; the 128-byte buffer of the typed printer that a printed-value main
never frees is a known leak, suppressed here (and counted) so that it hides nothing else.
"""
import concurrent.futures
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check import CHECK_OPT, ROOT, SIZED_FOR_C, TIMEOUT, WAITING, first_line, programs, run, stdin_of  # noqa: E402

CONFIGS = ["rc", "lxr", "rc-asan", "lxr-asan", "boehm-asan", "rc-valgrind"]
# Valgrind runs some fifty times slower: the benchmarks sized for compiled C are left out.
VALGRIND_SKIP = SIZED_FOR_C | {"bench/programs/show_million.zorv"}
SUPPRESSED_LEAK = "ob_need"  # the typed printer's buffer (known, not this script's business)
# Programs whose leaks are known, not checked: why.
KNOWN_LEAKS = {
    "tests/programs/handler_function_after_return_aborts.zorv":
        "a clause answering in place without resuming leaves the C frames of the pure code that "
        "called the function, with the references they held",
    "tests/programs/handler_clause_local_function.zorv":
        "as handler_function_after_return_aborts (its `stops` clause answers in place without resuming)",
    "tests/programs/kept_resume_throw_caught.zorv":
        "a throw that reaches pure code waiting for a value jumps to its catch or handler, leaving "
        "the C frames of that code with the references they held",
}
# A program under a sanitizer or valgrind runs several times slower than the differential's
# timeout allows on a loaded machine (concat's 100,000 pieces took over 120 s under ASan).
SLOW_TIMEOUT = 900

VALGRIND_SUPP = """{
   typed printer buffer
   Memcheck:Leak
   match-leak-kinds: definite
   fun:realloc
   ...
   fun:ob_need
}
"""


def gen_env(config, no_trmc):
    env = dict(os.environ, ZORV_C_MEM=config.split("-")[0])
    if config in ("rc-asan", "rc-valgrind"):
        env["ZORV_C_NO_MIMALLOC"] = "1"
    if no_trmc:
        env["ZORV_C_NO_TRMC"] = "1"
    return env


def gcc_flags(config):
    # Line tables (-g1) are all the sanitizers' reports read (a file and line for each frame);
    # full debug information cost a quarter more of each build's time.
    sanitize = ["-g1", "-fno-omit-frame-pointer", "-fsanitize=address,undefined", "-fno-sanitize-recover=all"]
    return {
        "rc": ["-O2", "-lmimalloc"],
        "lxr": ["-O2"],
        "rc-asan": CHECK_OPT + sanitize,
        "lxr-asan": CHECK_OPT + sanitize,
        "boehm-asan": CHECK_OPT + sanitize + ["-lgc"],
        "rc-valgrind": ["-O2", "-g"],
    }[config] + ["-lgmp", "-lm"]


def run_cmd(config, exe, work, ends_normally=True):
    """The command and environment that run exe. Leaks are checked only in a program that
    ends normally: one stopped by a run-time error exits where it stands, with the cells it
    holds, as any C program that calls exit does (and not in a program of KNOWN_LEAKS)."""
    if config.endswith("-asan"):
        supp = os.path.join(work, "lsan.supp")
        with open(supp, "w") as f:
            f.write(f"leak:{SUPPRESSED_LEAK}\n")
        leaks = 1 if ends_normally and not config.startswith("boehm") else 0
        env = dict(os.environ, ASAN_OPTIONS=f"detect_leaks={leaks}:print_suppressions=0",
                   LSAN_OPTIONS=f"suppressions={supp}:print_suppressions=1", UBSAN_OPTIONS="print_stacktrace=1")
        return [exe], env
    if config == "rc-valgrind":
        if not ends_normally:
            return ["valgrind", "-q", "--error-exitcode=99", "--leak-check=no", exe], None
        supp = os.path.join(work, "vg.supp")
        with open(supp, "w") as f:
            f.write(VALGRIND_SUPP)
        return ["valgrind", "-q", "--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=definite",
                "--show-leak-kinds=definite", f"--suppressions={supp}", exe], None
    return [exe], None


def compare(zorv, rel, config, want, no_trmc, work):
    """(failure or None, whether the known printer leak was suppressed)."""
    src = os.path.join(ROOT, rel)
    st, out, err = run([zorv, "build-c", src], env=gen_env(config, no_trmc))
    if st != 0:
        return f"build-c status {st}: {first_line(err).decode(errors='replace')}", False
    c, exe = os.path.join(work, "prog.c"), os.path.join(work, "prog")
    with open(c, "wb") as f:
        f.write(out)
    st, _, err = run(["gcc", "-std=gnu11", "-w", c, "-o", exe] + gcc_flags(config))
    if st != 0:
        return f"gcc status {st}: {err.decode(errors='replace')[:600]}", False
    cmd, env = run_cmd(config, exe, work, want[0] == 0 and rel not in KNOWN_LEAKS)
    inp = stdin_of(src)
    with open(inp or os.devnull, "rb") as f:
        got = run(cmd, stdin=f, env=env, timeout=SLOW_TIMEOUT if config != "rc" and config != "lxr" else TIMEOUT)
    known = got[2].count(SUPPRESSED_LEAK.encode()) > 0 or b"typed printer buffer" in got[2]
    if config == "rc-valgrind" and got[0] == 99:
        return "valgrind: " + got[2].decode(errors="replace")[:1500], known
    if want[0] != got[0]:
        tail = got[2].decode(errors="replace")
        if "Sanitizer" in tail or "runtime error" in tail:
            return f"sanitizer (status {got[0]}): {tail[:1500]}", known
        return f"status: run {want[0]}, compiled {got[0]} ({first_line(got[2]).decode(errors='replace')})", known
    if want[1] != got[1]:
        return f"stdout differs: run {want[1][:300]!r}, compiled {got[1][:300]!r}", known
    if want[0] != 0 and first_line(want[2]) != first_line(got[2]):
        return f"stderr differs: run {first_line(want[2])!r}, compiled {first_line(got[2])!r}", known
    if b"runtime error" in got[2] or b"ERROR: AddressSanitizer" in got[2] or b"ERROR: LeakSanitizer" in got[2]:
        return "sanitizer: " + got[2].decode(errors="replace")[:1500], known
    return None, known


def expected(zorv, rel):
    src = os.path.join(ROOT, rel)
    if rel in SIZED_FOR_C:
        with open(os.path.splitext(src)[0] + ".out", "rb") as f:
            return 0, f.read(), b""
    with open(stdin_of(src) or os.devnull, "rb") as f:
        return run([zorv, "run", src], stdin=f)


def main():
    args = sys.argv[1:]
    configs, no_trmc, jobs, names = list(CONFIGS), False, int(os.environ.get("ZORV_TEST_JOBS", 2)), []
    while args:
        a = args.pop(0)
        if a == "--configs" and args:
            configs = args.pop(0).split(",")
        elif a == "--no-trmc":
            no_trmc = True
        elif a == "--jobs" and args:
            jobs = int(args.pop(0))
        else:
            names.append(a)
    if not names or any(c not in CONFIGS for c in configs):
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    zorv = os.path.abspath(names.pop(0))
    todo = programs(names)
    failures, waiting, known = [], [], 0
    with tempfile.TemporaryDirectory() as tmp, concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        wants = dict(zip(todo, pool.map(lambda rel: expected(zorv, rel), todo)))
        tasks = [(rel, c) for c in configs for rel in todo if not (c == "rc-valgrind" and rel in VALGRIND_SKIP)]

        def one(task):
            rel, config = task
            return rel, config, *compare(zorv, rel, config, wants[rel], no_trmc, tempfile.mkdtemp(dir=tmp))

        for rel, config, failure, leak in pool.map(one, tasks):
            known += leak
            if failure and rel in WAITING:
                waiting.append((rel, config))
            elif failure:
                failures.append((rel, config, failure))
                print(f"FAIL {config} {rel}: {failure}", flush=True)
    for rel, config in waiting:
        print(f"waiting: {config} {rel} ({WAITING[rel]})")
    print(f"{len(tasks)} runs ({len(todo)} programs x {', '.join(configs)}), {len(failures)} failures, "
          f"{known} with the known printer leak suppressed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
