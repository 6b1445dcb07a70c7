#!/bin/sh
# Installs what is missing, builds everything and runs every test through ctest. The test
# build has its own directory, build-test/: its -O1 settings never reach build/, where the
# README's first command builds the release tool.
set -e
cd "$(dirname "$0")/.."
tools/deps.sh
cmake -S . -B build-test -G Ninja -C cmake/test_build.cmake >/dev/null
cmake --build build-test
ctest --test-dir build-test --output-on-failure --no-label-summary --no-tests=error -j "$(nproc)"

# --- Sanitizers and fuzzing (clang): the fuzz targets' bounded runs and a few folders' unit
# tests under the address and undefined-behaviour sanitizers, in a build directory of their
# own (tools/sanitize_ci.sh).
ZORV_JOBS=${ZORV_JOBS:-$(nproc)} tools/sanitize_ci.sh
