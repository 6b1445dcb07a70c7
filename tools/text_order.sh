#!/bin/sh
# tools/text_order.sh [--list-only] [BUILD_DIR...]: writes cmake/text_order.txt, the
# functions of the tool that `zorv run` executes, which the link places first and side by
# side (ZORV_TEXT_ORDER in CMakeLists.txt). Each student program of tests/programs/student
# (its .in as input), each program of bench/programs (cut at 1 M steps) and examples/hello.zorv
# run once under callgrind with each build's tool (default: build-rel), in a scratch copy of
# their folder, its profile in parts that end where a compilation's stage ends
# (`Allocator::stage_done`). The list holds, by linkage name, every function that some run
# executed and some build has: those the hello run executed first (the start-up every run
# makes), then the rest; in each, by the stages that execute a function, then by the set of
# runs that execute it (those of the most runs first: the common interpreter, then what
# only some programs reach), in name order among equals. Give a Release (-O3) and a RelWithDebInfo
# (-O2) build, whose inlining differs. Run it again when the start-up or the interpreter changed much: a function
# missing from the list only lies elsewhere, and a name a build does not have is passed over.
# TEXT_ORDER_WORK=DIR keeps the runs' profiles in DIR/1, DIR/2, ... (one per build), and a
# second call runs only the programs without one; --list-only runs none and writes the list
# from the profiles there.
set -eu

# --one DIR FILE BUDGET WORK ZORV: one run (the jobs below call the script back so), its
# profile written as cg.TAG.1, cg.TAG.2, ... for the stages and cg.TAG for the last part.
if [ "${1:-}" = "--one" ]; then
  dir=$2 file=$3 budget=$4 work=$5 zorv=$6
  name=${file%.zorv}
  tag="$(basename "$dir").$name"
  [ -s "$work/cg.$tag" ] && exit 0
  scratch="$work/run.$tag"
  mkdir -p "$scratch"
  cp -R "$dir"/. "$scratch"
  input=/dev/null
  [ -f "$scratch/$name.in" ] && input="$scratch/$name.in"
  limit=""
  [ "$budget" != 0 ] && limit="--budget-steps $budget"
  # The program's own status does not matter: a stop at the budget ran the same start-up.
  (cd "$scratch" && valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/cg.$tag" \
    --dump-after='*Allocator*stage_done*' \
    "$zorv" run $limit "$file" <"$input" >/dev/null 2>&1) || true
  rm -rf "$scratch"
  exit 0
fi

root=$(cd "$(dirname "$0")/.." && pwd)
list_only=0
if [ "${1:-}" = "--list-only" ]; then
  list_only=1
  shift
fi
[ $# -gt 0 ] || set -- "$root/build-rel"
command -v valgrind >/dev/null || { echo "text_order.sh: valgrind not found" >&2; exit 2; }
if [ -n "${TEXT_ORDER_WORK:-}" ]; then
  work=$TEXT_ORDER_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

n=0
tools=""
for build in "$@"; do
  n=$((n + 1))
  zorv="$build/bin/zorv"
  [ -x "$zorv" ] || { echo "text_order.sh: $zorv not built" >&2; exit 2; }
  tools="$tools $zorv $work/$n"
  mkdir -p "$work/$n"
  [ $list_only = 1 ] && continue
  # A build's first run in a folder writes the Prelude image for the folder's settings, and
  # the profiles of the first runs (in parallel) held its writing: one run in each folder
  # first, outside the profiles.
  for dir in tests/programs/student bench/programs examples; do
    warm="$work/warm.$n"
    rm -rf "$warm"
    mkdir -p "$warm"
    cp -R "$root/$dir"/. "$warm"
    first=$(cd "$warm" && ls ./*.zorv | head -n 1)
    (cd "$warm" && "$zorv" run --budget-steps 1 "$first" </dev/null >/dev/null 2>&1) || true
    rm -rf "$warm"
  done
  {
    for f in "$root"/tests/programs/student/*.zorv; do
      echo "$root/tests/programs/student $(basename "$f") 0 $work/$n $zorv"
    done
    for f in "$root"/bench/programs/*.zorv; do
      echo "$root/bench/programs $(basename "$f") 1000000 $work/$n $zorv"
    done
    echo "$root/examples hello.zorv 0 $work/$n $zorv"
  } | xargs -P "${TEXT_ORDER_JOBS:-2}" -L 1 "$0" --one
done

/usr/bin/python3 - "$root/cmake/text_order.txt" $tools <<'EOF'
import collections, glob, os, re, subprocess, sys
out, pairs = sys.argv[1], sys.argv[2:]
ran, have, start_up, runs_of = collections.Counter(), set(), set(), {}
stages_of = collections.defaultdict(set)  # the stages (0, 1, ...) that ran a function, over all runs

def executed(path, tool):
    # Callgrind names an object or a function by a number, spelled out where the number
    # first appears, which may be a call's line (cob=, cfn=); fn= lines are the functions
    # that ran.
    tables, cur_ob, this_run = {"ob": {}, "fn": {}}, None, set()
    for line in open(path, errors="replace"):
        m = re.match(r"(c?)(ob|fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if not m:
            continue
        call, kind, num, name = m.groups()
        if name is not None:
            tables[kind][num] = name
        if call:
            continue
        if kind == "ob":
            cur_ob = tables["ob"].get(num)
        elif cur_ob is not None and os.path.realpath(cur_ob) == tool:
            this_run.add(tables["fn"].get(num, ""))
    return this_run

for zorv, work in zip(pairs[0::2], pairs[1::2]):
    tool = os.path.realpath(zorv)
    for path in glob.glob(os.path.join(work, "cg.*")):
        if re.search(r"\.\d+$", path):
            continue  # a stage's part, read with its run's last part
        parts = sorted((part for part in glob.glob(glob.escape(path) + ".*") if re.search(r"\.\d+$", part)),
                       key=lambda part: int(part.rsplit(".", 1)[1]))
        this_run = set()
        for stage, part in enumerate(parts + [path]):
            for name in executed(part, tool):
                this_run.add(name)
                stages_of[name].add(stage)
        ran.update(this_run)
        runs_of.setdefault(os.path.basename(path), set()).update(this_run)
        if os.path.basename(path) == "cg.examples.hello":
            start_up |= this_run
    nm = subprocess.run(["nm", "--defined-only", zorv], capture_output=True, text=True, check=True).stdout
    for line in nm.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tTwW":
            have.add(parts[2])
# What a hello run executes (the start-up every run makes) first: sorted by counts alone, it
# lay interleaved with the rest of what every student program runs, over 3 MB of code that
# the kernel's 64 KB fault-around then kept resident for a program that needs one. Then, in
# each of the two, by the first and then the last stage that executes a function in some
# run: `zorv run` gives back the code pages at the end of a stage, and the next stage faults
# in again the 64 KB windows it executes, so a stage's code is best in one stretch, apart
# from what it shares with the stages around it. Last, the functions that the same runs
# execute side by side (by the set of runs, the runs that execute most first), so that a
# program touches fewer of the windows between the functions it runs. Over these runs, the
# stages touched 38 % fewer windows than with the stages left out and counts in bands of
# six before the set of runs (3,190 against 5,150), and whole runs 1 % more (2,890 against
# 2,860): a process that keeps its code pages (`zorv check`, the language server) pays a
# little for the rest. A run's peak fell by 0.6 to 1.7 MB (concat 12.9 -> 11.4 MB), and a
# one-line program's page faults by 8 %.
runs_by_size = sorted(runs_of, key=lambda run: -len(runs_of[run]))
def runs_missing(name):
    return tuple(name not in runs_of[run] for run in runs_by_size)
def stages(name):
    return (min(stages_of[name]), max(stages_of[name]))
names = sorted((name for name in ran if name in have),
               key=lambda name: (name not in start_up, stages(name), runs_missing(name), name))
# The machine-word loops' run (`Regs_num::turns`, which calls `run` and `compute` every turn)
# is one hot loop over three functions: 0.6 MB apart in the list above, word32_hash ran
# 10 to 40 % slower than with them side by side. They go together where the first falls.
together = [name for name in names if re.search(r"8Regs_num(5turns|3run|L7compute)E", name)]
if together:
    first = names.index(together[0])
    names = [name for name in names[:first] if name not in together] + together + \
            [name for name in names[first:] if name not in together]
if len(names) < 1000:
    sys.exit("text_order.sh: only %d functions found: were the runs made?" % len(names))
with open(out, "w") as f:
    f.write("# The functions `zorv run` executes, placed first and side by side in the tool's code\n")
    f.write("# (ZORV_TEXT_ORDER). Written by tools/text_order.sh: an out-of-date list costs memory only.\n")
    for name in names:
        f.write(name + "\n")
print("text_order.sh: %d functions written to %s" % (len(names), out))
EOF
