#!/bin/bash
# Times a clean build (cold: ccache off) and lists the slowest translation units from
# Ninja's log, so that a change can see what it costs the build.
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
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
export CCACHE_DISABLE=1
TIMEFORMAT="clean build: %R s wall, %U s user, %S s system ($jobs jobs)"
time cmake --build "$dir" -j "$jobs" "${targets[@]}" >/dev/null
# .ninja_log: start and end (ms), mtime, output, hash; one line per step. Objects and
# precompiled headers are the translation units.
steps=$(awk -F'\t' 'NR > 1 && $4 ~ /\.(o|gch|pch)$/ { printf "%.2f\t%s\n", ($2 - $1) / 1000, $4 }' \
  "$dir/.ninja_log" | sort -rn)
echo "$steps" | awk -F'\t' '{ n++; s += $1 } END { printf "%d translation units, %.1f s in all\n", n, s }'
echo "slowest 15 (seconds):"
echo "$steps" | head -15 | awk -F'\t' '{ printf "%8.2f  %s\n", $1, $2 }'
