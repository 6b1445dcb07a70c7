#!/bin/sh
# check.sh C-DUMP MODE PROGRAM EXPECTED [VAR=VALUE...]: with the given variables set,
# MODE tags: `c-dump PROGRAM --tags` equals EXPECTED;
# MODE sections: the tag and list-like table lines of `c-dump PROGRAM --unit --pure` equal EXPECTED.
# ZORV_REGEN=1 (the switch of every golden kind) writes EXPECTED instead.
dump=$1 mode=$2 program=$3 expected=$4
shift 4
if [ "$mode" = tags ]; then
  out=$(env "$@" "$dump" "$program" --tags) || { echo "c-dump failed"; exit 1; }
else
  unit=$(env "$@" "$dump" "$program" --unit --pure) || { echo "c-dump failed"; exit 1; }
  out=$(printf '%s\n' "$unit" |
    grep -E '^(enum \{ CTAG_|const signed char TAG_ARITY|const int ZORV_NTAGS|const char\* CONS_NAME|const char\* const ZORV_PACK_ENUM|const char\* const ZORV_LISTLIKE|const int ZORV_LISTLIKE_N)')
fi
if [ "${ZORV_REGEN:-}" = 1 ]; then
  printf '%s\n' "$out" > "$expected"
  exit 0
fi
printf '%s\n' "$out" | diff -u "$expected" - || exit 1
