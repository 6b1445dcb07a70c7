#!/bin/sh
# image_faults.sh ZORV SOURCE_DIR WORK_DIR
#
# A prepared Prelude's image that cannot be used changes nothing a user sees: a truncated
# image, one with a byte changed, one made from another Prelude text, and a cache root that
# cannot be used or written give the output of a start without any image, with nothing more
# on standard error; a bad image is replaced by a good one, byte for byte the one a fresh
# cache gets.
set -u
zorv=$1 src=$2 work=$3
rm -rf "$work"
mkdir -p "$work/home"
prog=$src/tests/programs/student/p01_arith.zorv
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# outputs CACHE PREFIX [VAR=VALUE...]: run and show-core, outputs in PREFIX.*.
outputs() {
  cache=$1 prefix=$2
  shift 2
  (cd "$work/home" && env -u ZORV_NO_OPT HOME="$work/home" ZORV_CACHE="$cache" "$@" "$zorv" run "$prog" \
     > "$prefix.run.out" 2> "$prefix.run.err" < /dev/null; echo $? > "$prefix.run.status")
  (cd "$work/home" && env -u ZORV_NO_OPT HOME="$work/home" ZORV_CACHE="$cache" "$@" "$zorv" show-core "$prog" \
     > "$prefix.core.out" 2> "$prefix.core.err" < /dev/null; echo $? > "$prefix.core.status")
}
# same REF NAME: the outputs of NAME are those of REF.
same() {
  for f in run.out run.err run.status core.out core.err core.status; do
    cmp -s "$work/$1.$f" "$work/$2.$f" || fail "$2: $f differs from $1"
  done
}
same_as_text() {
  same text "$1"
}

: > "$work/plain_file"
outputs "$work/plain_file/cache" "$work/text"
[ -s "$work/text.core.out" ] || fail "show-core printed nothing"

outputs "$work/cache" "$work/first"
same_as_text first
image=$(ls "$work"/cache/prelude/*.img 2> /dev/null)
if [ -z "$image" ] || [ ! -f "$image" ]; then
  echo "FAIL: no image written"
  exit 1
fi
cp "$image" "$work/good.img"
ls "$work/cache/prelude" | grep -q tmp && fail "a temporary file was left beside the image"
outputs "$work/cache" "$work/warm"
same_as_text warm

# A damaged image is read as none, and replaced.
size=$(wc -c < "$work/good.img")
head -c $((size / 2)) "$work/good.img" > "$image"
outputs "$work/cache" "$work/truncated"
same_as_text truncated
cmp -s "$image" "$work/good.img" || fail "the truncated image was not replaced by the good one"

: > "$image"
outputs "$work/cache" "$work/empty"
same_as_text empty

cp "$work/good.img" "$image"
printf 'Z' | dd of="$image" bs=1 seek=$((size * 2 / 3)) conv=notrunc 2> /dev/null
cmp -s "$image" "$work/good.img" && fail "the byte written did not change the image"
outputs "$work/cache" "$work/changed"
same_as_text changed
cmp -s "$image" "$work/good.img" || fail "the changed image was not replaced by the good one"

# A byte changed near the end, in what reading the text left behind (the environments and
# registries come after the checked groups).
cp "$work/good.img" "$image"
printf 'Z' | dd of="$image" bs=1 seek=$((size - 40)) conv=notrunc 2> /dev/null
cmp -s "$image" "$work/good.img" && fail "the byte written near the end did not change the image"
outputs "$work/cache" "$work/changed_front"
same_as_text changed_front
cmp -s "$image" "$work/good.img" || fail "the image changed near its end was not replaced by the good one"

# The image of a Prelude whose text has changed since (one more line in a part).
cp -r "$src/lib" "$work/lib2"
lib2=ZORV_PRELUDE=$work/lib2/Prelude.zorv
outputs "$work/cache2" "$work/lib2_first" "$lib2"
stale=$(ls "$work"/cache2/prelude/*.img 2> /dev/null)
if [ -z "$stale" ]; then
  fail "no image written for the copied Prelude"
else
  cp "$stale" "$work/stale.img"
  printf '\n-- one more line\n' >> "$work/lib2/Core/Basics.zorv"
  outputs "$work/plain_file/cache" "$work/lib2_text" "$lib2"
  outputs "$work/cache2" "$work/lib2_stale" "$lib2"
  same lib2_text lib2_stale
  cmp -s "$stale" "$work/stale.img" && fail "the image of the old text was not replaced"
fi

# The message catalogue's kept tables: a damaged file, or one kept from another text of the
# catalogue, gives what the text gives, and is replaced.
bad=$work/bad.zorv
printf 'main : Int\nmain = "deux"\n' > "$bad"
cp -r "$src/data/errors" "$work/errors"
# diag CACHE NAME: check the faulty program, its whole output in NAME.out.
diag() {
  (cd "$work/home" && env HOME="$work/home" ZORV_CACHE="$1" ZORV_ERRORS_TOML_DIR="$work/errors" "$zorv" check "$bad" \
     > "$work/$2.out" 2>&1 < /dev/null; echo $? >> "$work/$2.out")
}
diag "$work/plain_file/cache" cat_text
grep -q '^error' "$work/cat_text.out" || fail "the faulty program gave no error"
diag "$work/cache3" cat_first
catalog=$(ls "$work"/cache3/catalog/*.img 2> /dev/null)
if [ -z "$catalog" ]; then
  fail "no catalogue tables kept"
else
  cp "$catalog" "$work/good_catalog.img"
  diag "$work/cache3" cat_warm
  size=$(wc -c < "$catalog")
  head -c $((size / 2)) "$work/good_catalog.img" > "$catalog"
  diag "$work/cache3" cat_truncated
  cmp -s "$catalog" "$work/good_catalog.img" || fail "the truncated catalogue tables were not replaced"
  for run in cat_first cat_warm cat_truncated; do
    cmp -s "$work/cat_text.out" "$work/$run.out" || fail "$run: the diagnostic differs from the text's"
  done
  sed -i 's/^error = .*/error = "erreur-test"/' "$work/errors/en.toml"
  diag "$work/plain_file/cache" cat_text2
  grep -q '^erreur-test' "$work/cat_text2.out" || fail "the changed catalogue text did not show"
  diag "$work/cache3" cat_changed
  cmp -s "$work/cat_text2.out" "$work/cat_changed.out" || fail "the tables of the old catalogue text were used"
  cmp -s "$catalog" "$work/good_catalog.img" && fail "the tables of the old catalogue text were not replaced"
fi

# A cache root that cannot be written: nothing is written, nothing is said.
if [ "$(id -u)" -ne 0 ]; then
  mkdir -p "$work/readonly"
  chmod 555 "$work/readonly"
  outputs "$work/readonly" "$work/readonly_run"
  same_as_text readonly_run
  [ -z "$(ls -A "$work/readonly")" ] || fail "something was written under a read-only cache root"
  chmod 755 "$work/readonly"
fi

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
