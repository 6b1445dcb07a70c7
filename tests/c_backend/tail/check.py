#!/usr/bin/env python3
"""check.py C_DUMP|CC_HARNESS ZORV [PROGRAM...]

Code in tail position run for real. Every program here (all *.zorv beside this script when
none is named) is written by `c-dump FILE --unit --pure` (the generator's own unit), or by
`cc-harness --tail` (every function in the statement form, also under boehm), built by gcc
-O1 -foptimize-sibling-calls and run under every configuration below;
its standard output and exit status must equal those of `zorv run`:
  - boehm, rc and lxr (rc and lxr with ZORV_C_NO_TRMC=1: tail recursion modulo constructor
    is compiled elsewhere); rc under -fsanitize=address,undefined;
  - boehm and rc with one of ZORV_C_NO_MATCH_TREE, ZORV_C_NO_REUSE_EXT, ZORV_C_NO_FIX_LANE,
    ZORV_C_NO_BOOL_COND set at a time.
Programs run on an 8 MiB stack (built with ZORV_STACK_MB=8). Besides, the checks of CHECKS below: texts the
unit must hold, reuse counters and live cells at exit under rc, and the long loops (10^8
turns, 10^7 deep), whose results are known without running the interpreter that long.
"""
import concurrent.futures
import hashlib
import importlib.util
import os
import re
import shutil
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))

CONFIGS = [("boehm", {}), ("rc", {}), ("lxr", {})]
for switch in ("ZORV_C_NO_MATCH_TREE", "ZORV_C_NO_REUSE_EXT", "ZORV_C_NO_FIX_LANE", "ZORV_C_NO_BOOL_COND"):
    CONFIGS += [("boehm", {switch: "1"}), ("rc", {switch: "1"})]


sys.path.insert(0, os.path.join(HERE, "..", "harness"))
from check import report, run  # noqa: E402

_spec = importlib.util.spec_from_file_location("build_c_check", os.path.join(HERE, "..", "build_c", "check.py"))
_build_c = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_build_c)
workers = _build_c.workers

# Many configurations write the same C text for a program (a switch that finds nothing to
# change in it), and the same text built with the same flags is the same executable, run the
# same way to the same result. So each distinct step is done once and its answer shared: the
# unit of a (command, environment), the executable of a (text, flags), the run of an
# (executable, options). Every configuration still gets its own verdict from those answers.
_done = {}
_done_lock = threading.Lock()


def once(key, make):
    """make(), computed by the first caller of `key` (the others wait for its answer or its
    exception)."""
    with _done_lock:
        fut = _done.get(key)
        mine = fut is None
        if mine:
            fut = _done[key] = concurrent.futures.Future()
    if mine:
        try:
            fut.set_result(make())
        except BaseException as e:  # handed to every caller of the key
            fut.set_exception(e)
    return fut.result()


def dump(cmd, extra_env):
    """The CompletedProcess of the unit writer `cmd` under the process environment with
    `extra_env` over it, run once per (command, source texts, extra_env)."""
    sources = []
    for arg in cmd[1:]:
        if arg.endswith(".zorv"):
            with open(arg, "rb") as f:
                sources.append(hashlib.sha256(f.read()).hexdigest())
    key = ("dump", tuple(cmd), tuple(sources), tuple(sorted(extra_env.items())))
    return once(key, lambda: run(cmd, dict(os.environ, **extra_env)))


def compiled(c_text, flags, tmp):
    """The executable gcc builds of `c_text` with `flags` (raises with gcc's message).

    With ZORV_C_EXE_CACHE naming a directory (ctest sets it for the tests that share this
    module), the executables are kept there under the hash of (text, flags), so that a
    program that c_tail, c_trmc and c_native_loops all build under one configuration is built
    once. A test run beside another may find an executable the other built: it is the one it
    would have built itself, since it is gcc's output for the same text and flags. Each
    executable is written under a name of its own and renamed into place, so no test ever
    sees a half-written one; a gcc failure is not kept (each caller gets gcc's message)."""
    digest = hashlib.sha256(c_text).hexdigest()

    def make():
        name = hashlib.sha256("\0".join([digest] + flags).encode()).hexdigest()[:24]
        cache = os.environ.get("ZORV_C_EXE_CACHE")
        if cache:
            os.makedirs(cache, exist_ok=True)
            kept = os.path.join(cache, name)
            if os.path.exists(kept):
                return kept
        c_file = os.path.join(tmp, name + ".c")
        # With a cache, gcc writes beside the kept name, under a name of this process and
        # thread, and the rename (atomic within a directory) puts it in place.
        exe = f"{kept}.{os.getpid()}.{threading.get_ident()}" if cache else c_file[:-2]
        with open(c_file, "wb") as f:
            f.write(c_text)
        # The program's own stack cut to the usual 8 MiB, so that a recursion that should run
        # in constant stack and does not is caught: the constant-stack checks rely on gcc
        # turning the generated C tail calls into jumps, which CHECK_OPT keeps.
        gcc = run(["gcc", "-std=gnu11"] + _build_c.CHECK_OPT + ["-w", "-DZORV_STACK_MB=8", c_file, "-o", exe] + flags,
                  dict(os.environ))
        os.remove(c_file)
        if gcc.returncode != 0:
            raise RuntimeError(f"gcc failed: {gcc.stderr.decode('utf-8', 'replace')[:3000]}")
        if not cache:
            return exe
        os.replace(exe, kept)
        return kept
    return once(("gcc", digest, tuple(flags)), make)


def build(harness, src, mem, extra_env, tmp, sanitize=True, trmc=False, edit=None, flags=None):
    """(unit text, executable) or raises with the failure. Under rc and lxr the TRMC loops
    are off unless `trmc` is set (trmc/check.py runs them). `edit` (bytes -> bytes), when
    given, rewrites the unit before gcc sees it (probes of a test). `flags` replaces the
    strategy's gcc flags."""
    env = dict(extra_env, ZORV_C_MEM=mem)
    if mem != "boehm" and not trmc:
        env["ZORV_C_NO_TRMC"] = "1"
    cmd = [harness, src, "--unit", "--pure"] if os.path.basename(harness) == "c-dump" else [harness, "--tail", src]
    unit = dump(cmd, env)
    if unit.returncode != 0:
        raise RuntimeError(f"{os.path.basename(harness)} failed ({unit.returncode}): "
                           f"{unit.stderr.decode('utf-8', 'replace')}")
    if flags is not None:
        pass
    elif mem == "boehm":
        flags = ["-lgc", "-lgmp", "-lm"]
    elif sanitize and mem == "rc":
        flags = ["-fsanitize=address,undefined", "-fno-sanitize-recover=all", "-DZORV_RC_STATS",
                 "-DZORV_C_NO_MIMALLOC=1", "-lgmp", "-lm"]
    else:
        flags = ["-DZORV_RC_STATS", "-lmimalloc", "-lgmp", "-lm"] if mem == "rc" else ["-lgmp", "-lm"]
    exe = compiled(edit(unit.stdout) if edit else unit.stdout, flags, tmp)
    return unit.stdout.decode("utf-8", "replace"), exe


def run_exe(exe, timeout=120, leaks=False):
    """(stdout, status, stderr) of the executable, run once per (executable, options)."""
    def make():
        env = dict(os.environ, ZORV_RC_STATS="1", ASAN_OPTIONS=f"detect_leaks={int(leaks)}")
        p = run([exe], env, timeout=timeout)
        return p.stdout.decode("utf-8", "replace"), p.returncode, p.stderr.decode("utf-8", "replace")
    return once(("run", exe, timeout, leaks), make)


def check_program(src, harness, zorv, tmp, configs=None, trmc=False):
    name = os.path.splitext(os.path.basename(src))[0]
    interp = run([zorv, "run", src], dict(os.environ))
    expected, status = interp.stdout.decode("utf-8", "replace"), interp.returncode
    fails = []
    for i, (mem, extra) in enumerate(configs or CONFIGS):
        where = mem + "".join(" " + k for k in extra)
        try:
            _, exe = build(harness, src, mem, extra, tmp, trmc=trmc)
        except RuntimeError as e:
            fails.append(f"{where}: {e}")
            continue
        out, code, err = run_exe(exe)
        if out != expected or code != status:
            fails.append(f"{where}: printed {out!r} (status {code}), zorv run {expected!r} (status {status})\n{err[:2000]}")
        elif mem == "rc" and ("runtime error" in err or "Sanitizer" in err):
            fails.append(f"{where}: {err[:2000]}")
    return fails


def substituted(src, tmp, old, new):
    with open(src, encoding="utf-8") as f:
        text = f.read()
    assert old in text, old
    path = os.path.join(tmp, os.path.basename(src).replace(".zorv", "_big.zorv"))
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new))
    return path


def check_extras(harness, zorv, tmp):
    """The checks that are not a comparison with the interpreter."""
    fails = []
    # Long loops: constant C stack under every strategy (8 MiB, no sanitizer).
    long_runs = [
        ("loop.zorv", "main = loop 100000 0 0", "main = loop 100000000 0 0", "5000000150000000\n"),
        ("evenodd.zorv", "main = [isEven 100000, isOdd 7, isEven 7]", "main = [isEven 10000000, isOdd 10000001]",
         "[True, True]\n"),
        ("lanes.zorv", "main : (Double, Word64, Double)\nmain = (dsum 1000 0.0, wsum 1000 7, halves 0 1000 0.0)",
         "main : Double\nmain = halves 0 10000000 0.0", "2.5e+06\n"),
        # A self call after a Double let, and continuations that call the one they captured.
        ("closures.zorv", "integrate 0 1000 0.001 0.0 * 0.001 * 1000000.0), count 1000",
         "integrate 0 10000000 0.0000001 0.0 * 0.0000001 * 1000000.0), count 1000000", "(3141592, 2000000)\n"),
    ]
    for prog, old, new, want in long_runs:
        src = substituted(os.path.join(HERE, prog), tmp, old, new)
        for mem in ("boehm", "rc", "lxr"):
            try:
                _, exe = build(harness, src, mem, {}, tmp, sanitize=False)
            except RuntimeError as e:
                fails.append(f"{prog} {mem}: {e}")
                continue
            out, code, err = run_exe(exe)
            if out != want or code != 0:
                fails.append(f"{prog} long run under {mem}: printed {out!r} (status {code})\n{err[:1000]}")
    # Under rc the owned list cells are reused in place and nothing is left at exit.
    unit, exe = build(harness, os.path.join(HERE, "reuse.zorv"), "rc", {}, tmp)
    _, _, err = run_exe(exe)
    hit = re.search(r"rc-reuse: hit=(\d+) miss=(\d+)", err)
    live = re.search(r"rc-live: (-?\d+)", err)
    if not hit or int(hit.group(1)) < 1000:
        fails.append(f"reuse.zorv under rc: too few reuse hits\n{err[:1000]}")
    if not live or live.group(1) != "0":
        fails.append(f"reuse.zorv under rc: cells left at exit\n{err[:1000]}")
    for frag in (r"/\*zorv:dmatch\*/", r"ZORV_REUSE_HIT\(\)"):
        if not re.search(frag, unit):
            fails.append(f"reuse.zorv under rc: the unit does not match {frag!r}")
    # A dictionary method at the head of an application releases the dictionary it moves
    # (LeakSanitizer: no cell unreachable at exit).
    _, exe = build(harness, os.path.join(HERE, "dicts.zorv"), "rc", {}, tmp)
    out, code, err = run_exe(exe, leaks=True)
    if code != 0 or "LeakSanitizer" in err:
        fails.append(f"dicts.zorv under rc with LeakSanitizer: status {code}\n{err[:1000]}")
    # Under valgrind (rc without mimalloc) nothing is definitely lost: each cancelled fibre
    # once left a cancellation marker of its own behind.
    if shutil.which("valgrind"):
        src = os.path.join(HERE, "..", "programs", "eff_concur.zorv")
        want = run([zorv, "run", src], dict(os.environ)).stdout.decode("utf-8", "replace")
        _, exe = build(harness, src, "rc", {"ZORV_C_NO_MIMALLOC": "1"}, tmp, sanitize=False,
                       flags=["-g", "-lgmp", "-lm"])
        p = run(["valgrind", "-q", "--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=definite",
                 exe], dict(os.environ), timeout=600)
        if p.returncode != 0 or p.stdout.decode("utf-8", "replace") != want:
            fails.append(f"eff_concur.zorv under rc and valgrind: status {p.returncode}\n"
                         f"{p.stderr.decode('utf-8', 'replace')[:1500]}")
    # The tail calls of the loop are direct calls, the self call offering no husk.
    unit, exe = build(harness, os.path.join(HERE, "loop.zorv"), "rc", {}, tmp)
    if not re.search(r"return o_loop\w*\(0,_t\d+,_t\d+,_t\d+\);", unit):
        fails.append("loop.zorv under rc: no direct self tail call with an empty husk")
    # A worker's tail call passes its lanes unboxed, and its result returns in its lane.
    unit, exe = build(harness, os.path.join(HERE, "lanes.zorv"), "rc", {}, tmp)
    if not re.search(r"return wo_dsum\w*\(_t\d+,_t\d+\);", unit) or not re.search(r"\{double _t\d+=o_acc", unit):
        fails.append("lanes.zorv under rc: no worker tail call or no Double return")
    # The wide match is compiled arm by arm.
    unit, exe = build(harness, os.path.join(HERE, "wide_tree.zorv"), "boehm", {}, tmp)
    pick = re.search(r"static zorv o_pick\w*\(zorv[^{]*\)\{.*", unit)
    if not pick or "/*zorv:dtree*/" in pick.group(0).split("\n")[0] or "zorv_nonexhaustive();" not in pick.group(0):
        fails.append("wide_tree.zorv: the match is not in its arm-by-arm form")
    # Under rc a state handler's continuations end in their last call: the rest of the block
    # after an answered operation, and the block run again, are called after the releases
    # (jumps), the captures handed over; nothing leaks and nothing is left at exit.
    unit, exe = build(harness, os.path.join(HERE, "handlers.zorv"), "rc", {}, tmp)
    out, code, err = run_exe(exe, leaks=True)
    live = re.search(r"rc-live: (-?\d+)", err)
    if code != 0 or "LeakSanitizer" in err or not live or live.group(1) != "0":
        fails.append(f"handlers.zorv under rc with LeakSanitizer: status {code}\n{err[:1000]}")
    if not re.search(r"if\(zorv_answered==1\)\{(zorv_dec\(\w+\);)*return o__lam\d+\(o_n\w*,", unit):
        fails.append("handlers.zorv under rc: an answered operation's rest is not a tail call taking its captures")
    if not re.search(r"if\(zorv_near\(\)\) return o__lam\d+\(", unit):
        fails.append("handlers.zorv under rc: the block run from a continuation is not a tail call")
    # The local function of nine captures takes them in one environment cell.
    unit, exe = build(harness, os.path.join(HERE, "groups.zorv"), "rc", {}, tmp)
    if not re.search(r"static zorv o__lam\d+\(zorv _env,zorv o_\w+,zorv o_\w+\)", unit):
        fails.append("groups.zorv: no lifted local function over an environment cell")
    return fails


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    harness, zorv, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    programs = [os.path.join(HERE, n if n.endswith(".zorv") else n + ".zorv") for n in names] or sorted(
        os.path.join(HERE, f) for f in os.listdir(HERE) if f.endswith(".zorv"))
    with tempfile.TemporaryDirectory() as tmp, concurrent.futures.ThreadPoolExecutor(workers()) as pool:
        jobs = {pool.submit(check_program, p, harness, zorv, tmp): os.path.basename(p) for p in programs}
        if not names:
            jobs[pool.submit(check_extras, harness, zorv, tmp)] = "long runs and texts"
        failed = report((jobs[job], job.result()) for job in concurrent.futures.as_completed(jobs))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
