#!/bin/bash
# Times a clean build (cold: ccache off) and lists the slowest translation units, so that a
# change can see what it costs the build: by CPU time (user plus system, recorded by the
# launcher tools/tu_cpu.sh; the figure that holds on a loaded machine) and by wall time
# from Ninja's log.
# Usage: tools/build_time.sh [BUILD_DIR [TARGET...]]   (default: build-time, everything)
# JOBS sets the parallel jobs (default: nproc), e.g. JOBS=2 taskset -c 0,1 tools/build_time.sh
set -e
cd "$(dirname "$0")/.."
dir=${1:-build-time}
shift || true
targets=()
for t in "$@"; do targets+=(--target "$t"); done
jobs=${JOBS:-$(nproc)}
if [ -e "$dir" ] && [ ! -f "$dir/CMakeCache.txt" ]; then
  echo "build_time.sh: $dir exists and is not a build directory" >&2
  exit 2
fi
rm -rf "$dir"
cmake -S . -B "$dir" -G Ninja -C cmake/test_build.cmake \
  -DZORV_TIMING_LAUNCHER="$PWD/tools/tu_cpu.sh" >/dev/null
export CCACHE_DISABLE=1
case $dir in /*) abs=$dir ;; *) abs=$PWD/$dir ;; esac
export ZORV_TU_CPU_LOG="$abs/tu_cpu.log"
TIMEFORMAT="%R %U %S"
times=$( { time cmake --build "$dir" -j "$jobs" "${targets[@]}" >/dev/null 2>&3; } 3>&2 2>&1 )
read -r wall user sys <<<"$times"
lines=$(git ls-files '*.cpp' '*.h' | xargs cat | wc -l)
echo "clean build: $wall s wall, $user s user, $sys s system ($jobs jobs)"
awk -v u="$user" -v s="$sys" -v n="$lines" \
  'BEGIN { printf "%.2f CPU-s per 1,000 lines of C++ (%d lines)\n", (u + s) * 1000 / n, n }'
# .ninja_log: start and end (ms), mtime, output, hash; one line per step. Objects and
# precompiled headers are the translation units.
steps=$(awk -F'\t' 'NR > 1 && $4 ~ /\.(o|gch|pch)$/ { printf "%.2f\t%s\n", ($2 - $1) / 1000, $4 }' \
  "$dir/.ninja_log" | sort -rn)
echo "$steps" | awk -F'\t' '{ n++; s += $1 }
  END { printf "%d translation units, %.1f s wall in all\n", n, s }'
echo "slowest 15 by wall time (seconds, Ninja's log):"
echo "$steps" | head -15 | awk -F'\t' '{ printf "%8.2f  %s\n", $1, $2 }'
if [ -s "$ZORV_TU_CPU_LOG" ]; then
  cpu=$(awk -F'\t' '$2 ~ /\.(o|gch|pch)$/' "$ZORV_TU_CPU_LOG" | sed "s|\t$abs/|\t|" | sort -rn)
  echo "$cpu" | awk -F'\t' '{ n++; s += $1 }
    END { printf "%d translation units, %.1f CPU-s in all\n", n, s }'
  echo "slowest 15 by CPU time (user plus system seconds):"
  echo "$cpu" | head -15 | awk -F'\t' '{ printf "%8.2f  %s\n", $1, $2 }'
fi
