#!/usr/bin/env python3
"""check.py golden|debug|regen DUMP SOURCE GOLDEN [FLAG...]

golden: `loop-plan-dump FLAG... SOURCE` prints exactly the GOLDEN file, twice in a row.
debug:  the same with ZORV_C_DEBUG_LOOPS=1: standard output is still exactly GOLDEN and every
        line of standard error is a loop-planner trace ("[boucles] ").
regen:  writes the output to GOLDEN (as golden does under ZORV_REGEN=1, the switch of every golden kind).
"""
import os
import subprocess
import sys


def dump(tool, source, flags, env=None):
    out = subprocess.run([tool] + flags + [source], capture_output=True, text=True, env=env)
    if out.returncode != 0:
        sys.exit(f"loop-plan-dump failed ({out.returncode}): {out.stdout}{out.stderr}")
    return out.stdout, out.stderr


def main():
    mode, tool, source, golden = sys.argv[1:5]
    flags = sys.argv[5:]
    env = dict(os.environ)
    env.pop("ZORV_C_DEBUG_LOOPS", None)
    if mode == "regen" or (mode == "golden" and os.environ.get("ZORV_REGEN") == "1"):
        with open(golden, "w") as f:
            f.write(dump(tool, source, flags, env)[0])
        return
    with open(golden) as f:
        expected = f.read()
    runs = []
    if mode == "golden":
        runs = [dump(tool, source, flags, env)[0] for _ in range(2)]
    elif mode == "debug":
        env["ZORV_C_DEBUG_LOOPS"] = "1"
        out, err = dump(tool, source, flags, env)
        bad = [line for line in err.splitlines() if not line.startswith("[boucles] ")]
        if bad:
            sys.exit("non-trace lines on standard error:\n" + "\n".join(bad[:5]))
        runs = [out]
    else:
        sys.exit("unknown mode " + mode)
    for out in runs:
        if out != expected:
            sys.stdout.write(out)
            sys.exit(f"the dump differs from {golden} (rewrite it with tests/c_backend/loops/regen.sh BUILD-DIR)")


if __name__ == "__main__":
    main()
