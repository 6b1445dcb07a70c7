#!/usr/bin/env python3
"""check.py golden|syntax|regen DUMP UNIT MEM SOURCE GOLDEN

golden: `cmatch-dump [--rc] SOURCE` (--rc when MEM is rc) prints exactly the GOLDEN file.
regen:  writes that output to GOLDEN (as golden does under ZORV_REGEN=1, the switch of every golden kind).
syntax: every C text of the dump ("tree: ", "match: ", "destructure: " lines) is wrapped in a C
        function, with the scrutinees as parameters, the tree's variables declared around the
        text, LEAF(n) as a no-op and stub tags and singletons for the constructors that the
        runtime's test unit does not define; c-runtime-unit puts them after the MEM runtime
        text and gcc -fsyntax-only must accept the unit.
"""
import os
import re
import subprocess
import sys
import tempfile


def dump(tool, mem, source):
    args = [tool] + (["--rc"] if mem == "rc" else []) + [source]
    out = subprocess.run(args, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"cmatch-dump failed ({out.returncode}): {out.stdout}{out.stderr}")
    return out.stdout


def syntax(tool, unit_tool, mem, source):
    texts = []
    for line in dump(tool, mem, source).splitlines():
        for prefix in ("tree: ", "match: ", "destructure: "):
            if line.startswith(prefix) and line[len(prefix):].strip():
                texts.append(line[len(prefix):])
    with tempfile.TemporaryDirectory() as tmp:
        empty = os.path.join(tmp, "empty.c")
        with open(empty, "w") as f:
            f.write("int main(void){return 0;}\n")
        base = subprocess.run([unit_tool, "--mem", mem, empty], capture_output=True, text=True, check=True).stdout
        names = set()
        for t in texts:
            names.update(re.findall(r"\b(?:CTAG|S)_\w+", t))
        missing = sorted(n for n in names if not re.search(r"\b" + re.escape(n) + r"\b", base))
        parts = ["#define LEAF(n) ((void)(n))\n"]
        tags = [n for n in missing if n.startswith("CTAG_")]
        if tags:
            parts.append("enum { " + ", ".join(f"{t} = {1000 + i}" for i, t in enumerate(tags)) + " };\n")
        for s in (n for n in missing if n.startswith("S_")):
            parts.append(f"static zorv {s};\n")
        for i, t in enumerate(texts):
            roots = sorted(set(re.findall(r"\bs\d+\b", t)), key=lambda r: int(r[1:]))
            local = sorted(set(re.findall(r"\b(?:v\d+|o_\w+)\b", t)))
            params = ", ".join(f"zorv {r}" for r in roots) or "void"
            decls = "".join(f"zorv {v}=0;(void){v};" for v in local)
            parts.append(f"__attribute__((unused)) static void zorv_cmatch_{i}({params}){{{decls}{{{t}}}}}\n")
        parts.append("int main(void){return 0;}\n")
        test = os.path.join(tmp, "wrapped.c")
        with open(test, "w") as f:
            f.write("".join(parts))
        unit = subprocess.run([unit_tool, "--mem", mem, test], capture_output=True, text=True, check=True).stdout
        unit_file = os.path.join(tmp, "unit.c")
        with open(unit_file, "w") as f:
            f.write(unit)
        cc = subprocess.run(["gcc", "-std=gnu11", "-fsyntax-only", unit_file], capture_output=True, text=True)
        if cc.returncode != 0:
            sys.exit(f"{len(texts)} texts of {source} under {mem} are not valid C:\n{cc.stderr[:4000]}")
    print(f"{len(texts)} texts of {source} under {mem}: valid C")


def main():
    what, tool, unit_tool, mem, source, golden = sys.argv[1:7]
    if what == "syntax":
        syntax(tool, unit_tool, mem, source)
        return
    got = dump(tool, mem, source)
    if what == "regen" or (what == "golden" and os.environ.get("ZORV_REGEN") == "1"):
        with open(golden, "w") as f:
            f.write(got)
        return
    with open(golden) as f:
        want = f.read()
    if got != want:
        import difflib
        sys.stdout.writelines(difflib.unified_diff(want.splitlines(True), got.splitlines(True), golden, "cmatch-dump"))
        sys.exit(1)


main()
