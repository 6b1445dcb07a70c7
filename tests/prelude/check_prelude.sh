#!/bin/sh
# check_prelude.sh SOURCE_DIR PARSE_DUMP DESUGAR_DUMP WORK_DIR CORE_DUMP
set -eu
src=$1 parse_dump=$2 desugar_dump=$3 work=$4 core_dump=$5
mkdir -p "$work"
sh "$src/tools/assemble_prelude.sh" "$src/lib/Prelude.zorv" "$work/Prelude.zorv" "$work/Prelude.map"

# parse-dump prints its diagnostics before the tree, which starts with "decls:".
"$parse_dump" "$work/Prelude.zorv" > "$work/parse.out"
diags=$(sed '/^decls:/,$d' "$work/parse.out")
if [ -n "$diags" ]; then
  echo "the Prelude has parse diagnostics (assembled line -> part:line):"
  echo "$diags" | while read -r code key pos; do
    line=${pos%%:*}
    echo "$code $key $(sed -n "${line}p" "$work/Prelude.map"):${pos#*:}"
  done
  exit 1
fi

printf 'main = printLine "hello"\n' > "$work/hello.zorv"
if ! "$desugar_dump" --prelude "$work/Prelude.zorv" "$work/hello.zorv" > "$work/desugar.out"; then
  cat "$work/desugar.out"
  exit 1
fi
if grep -q '^[EW][0-9]' "$work/desugar.out"; then
  echo "the Prelude loader's desugaring reported diagnostics:"
  grep '^[EW][0-9]' "$work/desugar.out"
  exit 1
fi
# core-dump prints diagnostics as "CODE key LINE:COL" before the program.
"$core_dump" --prelude "$work/Prelude.zorv" "$work/hello.zorv" > "$work/core.out" 2>&1 || true
if grep -q '^[EW][0-9]' "$work/core.out"; then
  echo "the Prelude's elaboration reported diagnostics:"
  grep '^[EW][0-9]' "$work/core.out"
  exit 1
fi
echo "Prelude: $(wc -l < "$work/Prelude.zorv") lines, parsed, desugared and elaborated"
