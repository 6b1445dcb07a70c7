#!/bin/sh
# unit_shape.sh UNIT-TOOL TEST.c: the unit of each strategy carries the error block's comment
# line and its 23 defines once; lxr has exactly one ZORV_LXR define, boehm and rc none.
tool=$1 test=$2
fail() { echo "$1"; exit 1; }
for mem in boehm rc lxr; do
  unit=$("$tool" --mem "$mem" "$test") || fail "$mem: the unit was not written"
  efs=$(printf '%s\n' "$unit" | grep -c '^#define ZORV_EF_')
  comments=$(printf '%s\n' "$unit" | grep -c '^/\* category-1 runtime-error messages — single source: data/errors via Runtime_emit \*/$')
  lxr=$(printf '%s\n' "$unit" | grep -c '^#define ZORV_LXR 1$')
  [ "$efs" = 23 ] || fail "$mem: $efs ZORV_EF_ defines"
  [ "$comments" = 1 ] || fail "$mem: $comments comment lines"
  want=0
  [ "$mem" = lxr ] && want=1
  [ "$lxr" = "$want" ] || fail "$mem: $lxr ZORV_LXR defines"
done
