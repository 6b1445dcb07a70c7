#!/bin/sh
# check.sh C-DUMP PROGRAM EXPECTED [VAR=VALUE...]: `c-dump --tags` of PROGRAM, with the
# given variables set, equals EXPECTED.
dump=$1 program=$2 expected=$3
shift 3
out=$(env "$@" "$dump" "$program" --tags) || { echo "c-dump failed"; exit 1; }
printf '%s\n' "$out" | diff -u "$expected" - || exit 1
