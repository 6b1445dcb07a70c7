#!/bin/sh
# assemble_prelude.sh PRELUDE [OUT [MAP]]: joins the parts named by the include lines of a
# Prelude file, as the Prelude loader does: when one trimmed line is longer than 8 characters
# and starts with "include ", the text is each named file (relative to the Prelude's
# directory), in line order, followed by a line feed; every other line is ignored. Writes
# the text to OUT (default: standard output). With MAP, also writes one line per assembled
# line, "PART:LINE", so that a diagnostic at an assembled line can be traced to its part.
set -eu
prelude=$1
out=${2:-/dev/stdout}
map=${3:-}
dir=$(dirname "$prelude")
parts=$(sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' "$prelude" | awk 'length($0) > 8 && substr($0, 1, 8) == "include " { sub(/^include[[:space:]]+/, ""); print }')
if [ -z "$parts" ]; then
  cat "$prelude" > "$out"
  exit 0
fi
: > "$out"
[ -n "$map" ] && : > "$map"
for part in $parts; do
  if [ ! -r "$dir/$part" ]; then
    echo "error loading Prelude: cannot read $dir/$part" >&2
    exit 2
  fi
  { cat "$dir/$part"; printf '\n'; } >> "$out"
  if [ -n "$map" ]; then
    n=$(( $(wc -l < "$dir/$part") + 1 ))
    i=1
    while [ "$i" -le "$n" ]; do echo "$part:$i"; i=$((i + 1)); done >> "$map"
  fi
done
