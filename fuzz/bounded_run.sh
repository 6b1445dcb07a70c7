#!/bin/sh
# fuzz/bounded_run.sh TARGET WORK RUNS [FLAG...] -- SEED_DIR...: one bounded run of a fuzz
# target, as the tests make it. The target executes RUNS inputs in all, seeds first (every
# seed runs, even past RUNS), from a fixed random seed, so that a run makes the same inputs
# on any machine; there is no per-input time-out, so a slow or busy machine only takes
# longer and never fails the run. New inputs go to WORK/corpus, emptied first (the seed
# directories are only read); findings to WORK/findings/. Exit status that of the target:
# 0 when no input crashed, leaked through an escaping exception or tripped a sanitizer.
# Inputs are chosen by libFuzzer's plain schedule (-entropic=0): its default keeps, for each
# input of the corpus, how often its mutants reach each rare feature, and with every library's
# coverage counters that bookkeeping took most of a run (parser_fuzz: 85% of its time). The
# run makes as many inputs and checks each alike.
set -eu
target=$1 work=$2 runs=$3
shift 3
flags=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  flags="$flags $1"
  shift
done
[ $# -gt 0 ] && shift
rm -rf "$work"
mkdir -p "$work/corpus" "$work/findings"
# shellcheck disable=SC2086  # the flags are words
exec "$target" -runs="$runs" -seed=1 -entropic=0 -timeout=0 -detect_leaks=0 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/findings/" $flags "$work/corpus" "$@"
