#!/bin/sh
# image_agree.sh ZORV SOURCE_DIR WORK_DIR SHARD COUNT [STEP...]
#
# Every .zorv program under tests/ goes through each STEP ("COMMAND LEVEL": check, show-core
# or run, at the level none, size, default or speed; by default `check`, and `show-core` and
# `run` at all four levels) twice: once with the prepared Prelude read back from its image in
# a warm cache, once prepared from its text (the cache root is a path through a plain file,
# which cannot be used). Standard output, standard error and exit status must be the same.
# Programs read their sibling NAME.in when there is one, else an empty standard input. A run
# that meets a limit of at_level.sh's bounded is listed as skipped. This run takes the
# programs whose rank in the sorted list is SHARD modulo COUNT (SHARD from 0).
set -u
zorv=$1 src=$2 work=$3 shard=$4 count=$5
shift 5
[ $# -gt 0 ] || set -- "check default" "show-core none" "show-core size" "show-core default" "show-core speed" \
  "run none" "run size" "run default" "run speed"
steps=$(printf '%s\n' "$@")
per_run=60
work=$work/shard$shard
rm -rf "$work"
mkdir -p "$work"
warm=$work/cache
: > "$work/plain_file"
cold=$work/plain_file/cache

# The image is written by a first start.
printf 'main : Unit with Stdout\nmain = print 1\n' > "$work/first.zorv"
env -u ZORV_NO_OPT ZORV_CACHE="$warm" "$zorv" check "$work/first.zorv" > /dev/null 2>&1
if ! ls "$warm"/prelude/*.img > /dev/null 2>&1; then
  echo "FAIL: no image written under $warm"
  exit 1
fi

. "$src/tests/programs/at_level.sh"

# one CACHE COMMAND LEVEL FILE INPUT PREFIX: the outputs in PREFIX.{out,err,status}.
one() {
  at_level "$3" "$2" "$4" "$5" "$6" ZORV_CACHE="$1"
}

rank=0
programs=$(cd "$src" && find tests -name '*.zorv' -type f | LC_ALL=C sort)
for rel in $programs; do
  rank=$((rank + 1))
  [ $(((rank - 1) % count)) -eq "$shard" ] || continue
  file=$src/$rel
  input=/dev/null
  [ -f "${file%.zorv}.in" ] && input=${file%.zorv}.in
  printf '%s\n' "$steps" | while read -r command level; do
    one "$warm" "$command" "$level" "$file" "$input" "$work/warm" < /dev/null
    one "$cold" "$command" "$level" "$file" "$input" "$work/cold" < /dev/null
    ws=$(cat "$work/warm.status") cs=$(cat "$work/cold.status")
    case " $ws $cs " in
      *" 124 "* | *" 137 "* | *" 152 "*)
        echo "skipped $rel $command $level: status $ws with the image, $cs without"
        continue ;;
    esac
    for part in status out err; do
      if ! cmp -s "$work/warm.$part" "$work/cold.$part"; then
        echo "FAIL $rel $command $level: its $part with the image differs (--- from the text, +++ from the image)"
        diff "$work/cold.$part" "$work/warm.$part" | head -20
        echo x >> "$work/failures"
      fi
    done
  done
done
failures=$(cat "$work/failures" 2> /dev/null | wc -l)
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
