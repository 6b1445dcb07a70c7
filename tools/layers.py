#!/usr/bin/env python3
"""tools/layers.py [--edges] [--check]: the include arrows between the folders of src/.

Each folder of src/ has a rank in the road order below (the order of ARCHITECTURE.md's code
map). An arrow A -> B means that some file of src/A includes a header of src/B; it runs
upward when B stands after A in the order. The script prints every upward arrow with the
files that make it, one line per arrow; --edges also lists every arrow with its include
count. --check exits 1 when an upward arrow is not listed in ARCHITECTURE.md's table of
designed exceptions (a row "| `A` → `B` | ...") or when a folder of src/ is missing from
the order, so that a new upward arrow is either removed or written down with its reason.
"""
import os
import re
import sys
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Road order: foundations, front end, desugaring and analysis, Core, elaboration and
# checking, lowering and optimiser, interpreter and the two generators, pipeline, tools,
# the Prelude loader, driver. A folder may include from the folders before it.
ORDER = [
    "support", "common", "unicode", "errors",
    "syntax_def", "lexer", "surface", "parser",
    "desugar", "analysis", "spec_block", "formatter", "repair",
    "core", "elaborator", "inference_types", "typechecker",
    "optimiser",
    "eval", "c_backend", "js_backend",
    "pipeline",
    "sealed", "spec_tests", "clauses", "teaching", "trace", "search", "metamorph",
    "docs", "packages", "repl", "lsp",
    "loader", "cli", "manuel",
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)


def arrows():
    """{(from, to): [files]} for every include of another folder's header."""
    found = defaultdict(list)
    src = os.path.join(ROOT, "src")
    for folder in sorted(os.listdir(src)):
        if not os.path.isdir(os.path.join(src, folder)):
            continue
        for dirpath, _, names in os.walk(os.path.join(src, folder)):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp", ".inc")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for target in INCLUDE.findall(text):
                    if target != folder and os.path.isdir(os.path.join(src, target)):
                        found[(folder, target)].append(os.path.relpath(path, ROOT))
    return found


def documented():
    """The arrows ARCHITECTURE.md lists as designed exceptions."""
    path = os.path.join(ROOT, "ARCHITECTURE.md")
    if not os.path.exists(path):
        return set()
    with open(path, encoding="utf-8") as f:
        return set(re.findall(r"^\|\s*`([a-z_]+)`\s*→\s*`([a-z_]+)`\s*\|", f.read(), re.M))


def main(argv):
    found = arrows()
    folders = {f for f in os.listdir(os.path.join(ROOT, "src")) if os.path.isdir(os.path.join(ROOT, "src", f))}
    unranked = sorted(folders - set(ORDER))
    rank = {name: i for i, name in enumerate(ORDER)}
    upward = sorted((a, b) for (a, b) in found if a in rank and b in rank and rank[b] > rank[a])
    if "--edges" in argv:
        for (a, b), files in sorted(found.items(), key=lambda e: (rank.get(e[0][0], 99), rank.get(e[0][1], 99))):
            mark = "  UPWARD" if (a, b) in upward else ""
            print(f"{a} -> {b}: {len(files)}{mark}")
        print()
    for a, b in upward:
        files = sorted(set(found[(a, b)]))
        print(f"{a} -> {b} ({len(files)} files): {', '.join(files)}")
    print(f"{len(upward)} upward arrows")
    if "--check" in argv:
        missing = [arrow for arrow in upward if arrow not in documented()]
        for a, b in missing:
            print(f"not in ARCHITECTURE.md: {a} -> {b}", file=sys.stderr)
        for name in unranked:
            print(f"src/{name} has no place in tools/layers.py's order", file=sys.stderr)
        return 1 if missing or unranked else 0
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
