# Sourced by the benchmarks that time fresh zorv processes, with the caller's arguments
# [BUILD_DIR] [ROUNDS] still in $1 and $2:  . "$(dirname "$0")/process_bench_env.sh"
# Sets root, build, rounds (ROUNDS, else $default_rounds, else 5), zorv, and work, a scratch
# directory removed on exit. Stops with status 2 when zorv is not built or python3 is missing.
set -eu
bench_name=$(basename "$0")
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-"$root/build"}" && pwd)
rounds=${2:-${default_rounds:-5}}
zorv="$build/bin/zorv"
[ -x "$zorv" ] || { echo "$bench_name: $zorv not built" >&2; exit 2; }
command -v python3 >/dev/null || { echo "$bench_name: python3 not found" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
