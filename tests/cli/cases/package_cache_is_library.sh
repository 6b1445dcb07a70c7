# A source fetched into the package cache is library code, wherever it is compiled from: it
# may declare a scoped effect, which the same text outside the cache may not.
mkdir -p cache/content/0123abcd own
cat > cache/content/0123abcd/Cell.zorv <<'ZORV'
module Cell

effect Cell (r : Region) where
  peek : Int
ZORV
cp cache/content/0123abcd/Cell.zorv own/Cell.zorv
ZORV_CACHE="$PWD/cache" "$ZORV" check cache/content/0123abcd/Cell.zorv >/dev/null 2>&1; echo "in the cache: exit $?"
ZORV_CACHE="$PWD/cache" "$ZORV" check own/Cell.zorv >/dev/null 2>&1; echo "outside it: exit $?"
