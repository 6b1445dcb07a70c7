#!/usr/bin/env python3
"""check.py C_DUMP ZORV [PROGRAM...]

Tail recursion modulo constructor run for real. Every program here and every program of
../tail (all of them when none is named) is written by `c-dump FILE --unit --pure` under rc
and lxr with the TRMC loops on, and once more with each of the switches below set alone; gcc
-O1 -foptimize-sibling-calls builds it (rc under -fsanitize=address,undefined, with the reuse and live-cell counters)
and it must print what `zorv run` prints, with the same status, on an 8 MiB stack,
leaving no live cell when it returns an Int. Besides (CHECKS): a 3*10^6-element list built by
a non-tail function and mapped, in constant C stack (under boehm too) (and the depth stop without the loops);
a builder pair 10^6 deep; reuse of every cell of an owned list and none of a shared one, and
a merge's cells reused without their tag or head stored again; the
marks of the loops in the C text, present and absent with their switches; and each switch
changing the text of some program.
"""
import concurrent.futures
import importlib.util
import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TAIL = os.path.join(HERE, "..", "tail")

_spec = importlib.util.spec_from_file_location("tail_check", os.path.join(TAIL, "check.py"))
tail = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(tail)

SWITCHES = ("ZORV_C_NO_TRMC", "ZORV_C_NO_BUILDER_TRMC", "ZORV_C_NO_REUSE_EXT", "ZORV_C_NO_CLAIM_ARGSITE",
            "ZORV_C_NO_HUSK_CROSS", "ZORV_C_NO_WHNF_ELIDE")
CONFIGS = [("rc", {}), ("lxr", {})] + [(mem, {s: "1"}) for s in SWITCHES for mem in ("rc", "lxr")]

LIST_FNS = """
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
"""

MERGE_FN = """
merge : List Int -> List Int -> List Int
merge xs ys = case xs of
  [] -> ys
  x :: xt -> case ys of
    [] -> xs
    y :: yt -> if x <= y then x :: merge xt ys else y :: merge xs yt
"""


def write(tmp, name, text):
    path = os.path.join(tmp, name + ".zorv")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def unit(harness, src, mem, extra):
    p = tail.dump([harness, src, "--unit", "--pure"], dict(extra, ZORV_C_MEM=mem))
    if p.returncode != 0:
        raise RuntimeError(p.stderr.decode("utf-8", "replace")[:2000])
    return p.stdout.decode("utf-8", "replace")


def function_text(unit_text, cname, husk=True):
    """The C definition of a top-level function (one line of the unit); husk: the strategy
    counts references, so that the function's first parameter is its husk."""
    m = re.search(r"^static zorv " + cname + (r"\(zorv _hk" if husk else r"\(zorv o_") + r"[^\n]*", unit_text, re.M)
    return m.group(0) if m else ""


def rc_stats(err):
    hit = re.search(r"rc-reuse: hit=(\d+) miss=(\d+)", err)
    live = re.search(r"rc-live: (-?\d+)", err)
    return (int(hit.group(1)), int(hit.group(2))) if hit else None, int(live.group(1)) if live else None


def check_long(harness, zorv, tmp):
    fails = []
    # A 3*10^6-element list: past 8 MiB of C stack by far unless built by the loop.
    src = write(tmp, "long_map", LIST_FNS + "\nmain : Int\nmain = total 0 (map (\\x -> x + 1) (upto 1 3000000))\n")
    interp = tail.run([zorv, "run", src], dict(os.environ), timeout=600)
    want = interp.stdout.decode()
    if interp.returncode != 0 or want != "4500004500000\n":
        fails.append(f"zorv run of the long map: {want!r} (status {interp.returncode})")
    for mem in ("rc", "lxr", "boehm"):
        _, exe = tail.build(harness, src, mem, {}, tmp, sanitize=False, trmc=True)
        out, code, err = tail.run_exe(exe)
        if out != want or code != 0:
            fails.append(f"long map under {mem}: printed {out!r} (status {code})\n{err[:1000]}")
    _, exe = tail.build(harness, src, "rc", {"ZORV_C_NO_TRMC": "1"}, tmp, sanitize=False, trmc=True)
    out, code, err = tail.run_exe(exe)
    if code != 70 or "8 MiB" not in err:
        fails.append(f"long map without the loops: status {code}, {err[:500]!r} (the depth stop was expected)")
    # A builder pair 10^6 deep, one frame.
    with open(os.path.join(HERE, "builders.zorv"), encoding="utf-8") as f:
        group = f.read().split("\nmain :")[0]
    # (odds is called from main too, so that its parameter is owned: a tail call lending an
    # owned local to a borrowed parameter waits for the ownership fixpoint at tail-call sites.)
    src = write(tmp, "long_group", group + "\n" + LIST_FNS +
                "\nmain : Int\nmain = total 0 (evens (range 1 2000000)) + total 0 (odds (range 1 2))\n")
    for mem in ("rc", "lxr"):
        _, exe = tail.build(harness, src, mem, {}, tmp, sanitize=False, trmc=True)
        out, code, err = tail.run_exe(exe)
        if out != "1000000000002\n" or code != 0:
            fails.append(f"builder pair 10^6 deep under {mem}: printed {out!r} (status {code})\n{err[:1000]}")
    return fails


def check_reuse(harness, tmp):
    fails = []
    n = 100000
    cases = [("owned", f"total 0 (incr (upto 1 {n}))", n * (n + 1) // 2 + n),
             ("shared", f"let xs = upto 1 {n} in total 0 (incr xs) + total 0 xs", n * (n + 1) + n)]
    for name, main, value in cases:
        src = write(tmp, "reuse_" + name, LIST_FNS + f"\nmain : Int\nmain = {main}\n")
        _, exe = tail.build(harness, src, "rc", {}, tmp, trmc=True)
        out, code, err = tail.run_exe(exe)
        counts, live = rc_stats(err)
        if out != f"{value}\n" or code != 0 or counts is None:
            fails.append(f"map over an {name} list: printed {out!r} (status {code})\n{err[:1000]}")
            continue
        hits, misses = counts
        if name == "owned" and hits < n:
            fails.append(f"map over an owned list: {hits} reuse hits for {n} cells")
        if name == "shared" and misses < n:
            fails.append(f"map over a shared list: {misses} reuse misses for {n} cells")
        if live != 0:
            fails.append(f"map over an {name} list: {live} cells live at exit")
    # A merge step builds its result in the cell its head came in, and the list it passes on
    # whole stays in its own cell: a hit for each, and neither the tag nor the head stored
    # again. A list merged with itself is shared: each of its cells is copied out (a miss),
    # never taken.
    cases = [("owned", f"total 0 (merge (upto 1 {n}) (upto 1 {n}))", n * (n + 1)),
             ("shared", f"let xs = upto 1 {n} in total 0 (merge xs xs) + total 0 xs", n * (n + 1) + n * (n + 1) // 2)]
    for name, main, value in cases:
        src = write(tmp, "merge_" + name, LIST_FNS + MERGE_FN + f"\nmain : Int\nmain = {main}\n")
        text, exe = tail.build(harness, src, "rc", {}, tmp, trmc=True)
        out, code, err = tail.run_exe(exe)
        counts, live = rc_stats(err)
        if out != f"{value}\n" or code != 0 or counts is None:
            fails.append(f"merge of {name} lists: printed {out!r} (status {code})\n{err[:1000]}")
            continue
        hits, misses = counts
        if name == "owned" and hits < 4 * n - 2:
            fails.append(f"merge of owned lists: {hits} reuse hits for {2 * n} steps (two a step expected)")
        if name == "shared" and misses < 2 * n:
            fails.append(f"merge of a list with itself: {misses} reuse misses for {2 * n} steps")
        if live != 0:
            fails.append(f"merge of {name} lists: {live} cells live at exit")
        merge = function_text(text, r"o_merge\w*")
        if not merge or "->tag=" in merge or merge.count("ZORV_REUSE_HIT();}else{") < 4:
            fails.append(f"merge under rc: a reused cell is written again\n{merge[:3000]}")
    return fails


def check_texts(harness, tmp):
    fails = []
    trmc = os.path.join(HERE, "trmc.zorv")
    builders = os.path.join(HERE, "builders.zorv")
    incr = function_text(unit(harness, trmc, "rc", {}), r"o_incr\w*")
    if not re.search(r"zorv\* (_t\d+)=&_t\d+;.*for\(;;\)", incr) or "/*zorv:dmatch*/" not in incr:
        fails.append("incr under rc: no loop through a destination pointer with a destructive match\n" + incr[:600])
    if "for(;;)" in function_text(unit(harness, trmc, "rc", {"ZORV_C_NO_TRMC": "1"}), r"o_incr\w*"):
        fails.append("incr with ZORV_C_NO_TRMC: still a TRMC loop")
    # Under the collector: the same loop, with nothing to take apart or retake.
    incr = function_text(unit(harness, trmc, "boehm", {}), r"o_incr\w*", husk=False)
    if not re.search(r"zorv\* (_t\d+)=&_t\d+;.*for\(;;\)", incr) or "/*zorv:dmatch*/" in incr or "husk" in incr:
        fails.append("incr under boehm: not a plain loop through a destination pointer\n" + incr[:600])
    if "for(;;)" in function_text(unit(harness, trmc, "boehm", {"ZORV_C_NO_TRMC": "1"}), r"o_incr\w*", husk=False):
        fails.append("incr under boehm with ZORV_C_NO_TRMC: still a TRMC loop")
    # A merge, whose arms pass a scrutinee on whole, is a loop under every strategy.
    for mem in ("rc", "boehm"):
        merge = function_text(unit(harness, trmc, mem, {}), r"o_merge\w*", husk=mem != "boehm")
        if not re.search(r"zorv\* (_t\d+)=&_t\d+;.*for\(;;\)", merge):
            fails.append(f"merge under {mem}: no loop through a destination pointer\n" + merge[:600])
    for mem, extra, present in [("rc", {}, True), ("lxr", {}, True), ("boehm", {}, False),
                                ("rc", {"ZORV_C_NO_BUILDER_TRMC": "1"}, False), ("rc", {"ZORV_C_NO_TRMC": "1"}, False)]:
        text = unit(harness, builders, mem, extra)
        if ("/*zorv:trmcgroup*/" in text) != present:
            fails.append(f"builders.zorv under {mem} {extra}: the group mark is {'missing' if present else 'present'}")
    # Each switch changes the text of some program.
    programs = [trmc, builders] + sorted(os.path.join(TAIL, f) for f in os.listdir(TAIL) if f.endswith(".zorv"))
    base = {p: unit(harness, p, "rc", {}) for p in programs}
    for s in SWITCHES:
        if all(unit(harness, p, "rc", {s: "1"}) == base[p] for p in programs):
            fails.append(f"{s} changes the text of no program")
    return fails


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    harness, zorv, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    if names:
        programs = [os.path.join(HERE, n if n.endswith(".zorv") else n + ".zorv") for n in names]
    else:
        programs = sorted(os.path.join(d, f) for d in (HERE, TAIL) for f in os.listdir(d) if f.endswith(".zorv"))
    with tempfile.TemporaryDirectory() as tmp, concurrent.futures.ThreadPoolExecutor(tail.workers()) as pool:
        jobs = {pool.submit(tail.check_program, p, harness, zorv, tmp, CONFIGS, True): os.path.basename(p)
                for p in programs}
        if not names:
            jobs[pool.submit(check_long, harness, zorv, tmp)] = "long lists and builders"
            jobs[pool.submit(check_reuse, harness, tmp)] = "reuse of owned and shared lists"
            jobs[pool.submit(check_texts, harness, tmp)] = "texts and switches"
        failed = tail.report((jobs[job], job.result()) for job in concurrent.futures.as_completed(jobs))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
