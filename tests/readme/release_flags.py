#!/usr/bin/env python3
"""release_flags.py SOURCE_DIR: the README's first command, run after the test command,
still configures the release tool.

tools/test.sh configures its build with cmake/test_build.cmake, which forces -O1 -g0 into
that directory's cache, where it stays. Were the two commands to share a directory, the
README's first command would afterwards build an -O1 tool. Both commands' configure steps
are read from the files themselves and run in that order, each in its own directory under a
scratch root (the same one when they name the same directory); the tool the first command
builds must then compile at -O2 or more with debug line tables."""
import json, os, re, shlex, subprocess, sys, tempfile


def configure_commands(text):
    """The `cmake -S ...` configure steps of a shell text, as argument lists."""
    found = []
    for line in text.splitlines():
        for part in line.split("&&"):
            words = shlex.split(part, comments=True)
            if len(words) > 2 and words[0] == "cmake" and "-S" in words:
                found.append([w for w in words if not w.startswith(">")])
    return found


def first_sh_block(readme):
    m = re.search(r"```sh\n(.*?)```", readme, re.S)
    if not m:
        sys.exit("README.md has no sh block")
    return m.group(1)


def build_dir(words):
    return os.path.normpath(words[words.index("-B") + 1])


def last_flag(flags, prefix):
    picked = [f for f in flags if f.startswith(prefix)]
    return picked[-1] if picked else None


def main():
    src = os.path.abspath(sys.argv[1])
    readme = open(os.path.join(src, "README.md"), encoding="utf-8").read()
    first = configure_commands(first_sh_block(readme))
    tests = configure_commands(open(os.path.join(src, "tools", "test.sh"), encoding="utf-8").read())
    if len(first) != 1 or len(tests) != 1:
        sys.exit(f"expected one configure step in each command, got {first} and {tests}")
    first, tests = first[0], tests[0]
    with tempfile.TemporaryDirectory() as scratch:
        def run(words):
            words = list(words)
            i = words.index("-B") + 1
            words[i] = os.path.join(scratch, build_dir(words))
            done = subprocess.run(words, cwd=src, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if done.returncode != 0:
                sys.exit(f"{' '.join(words)} failed:\n{done.stderr}")
            return words[i]
        run(tests)
        out = run(first)
        entries = json.load(open(os.path.join(out, "compile_commands.json")))
        main_cpp = [e for e in entries if e["file"].endswith(os.path.join("bin", "main.cpp"))]
        if not main_cpp:
            sys.exit("no compile command for bin/main.cpp")
        flags = shlex.split(main_cpp[0]["command"])
        opt, debug = last_flag(flags, "-O"), last_flag(flags, "-g")
        print(f"README build dir {build_dir(first)}, test build dir {build_dir(tests)}: the tool compiles with {opt} {debug}")
        if opt not in ("-O2", "-O3") or debug in (None, "-g0"):
            sys.exit(f"the README's first command builds the tool with {opt} {debug} after tools/test.sh")


main()
