#!/bin/sh
# run_cases.sh CASES-TOOL KIND RUNNER UNIT-TOOL OUT-PREFIX HARNESS-FLAGS CFLAGS LIBS [WRAPPER]
# Writes the differential test of KIND, then runs it like any hand-written test.
set -e
cases=$1 kind=$2 runner=$3 unit=$4 out=$5
shift 5
"$cases" "$kind" > "$out.test.c"
exec sh "$runner" "$unit" "$out.test.c" "$out" "$@"
