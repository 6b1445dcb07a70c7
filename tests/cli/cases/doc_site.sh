# The documentation site of a small tree, in French (translated from the Prelude
# catalogue) and in English; an empty tree; an output that cannot be written.
mkdir -p empty tree/Core tree/Geo tree/lower cat
"$ZORV" doc --site --root empty --out out0 2>/dev/null; echo "exit $?"
od -c out0/search-index.json; od -c out0/en/search-index.json
ls out0/fonts

printf 'include Core/Base.zorv\n' > tree/Prelude.zorv
cat > tree/Core/Base.zorv <<'ZORV'
-- | The answer.
answer : Int
answer = 42
ZORV
# Two modules define Shape: the bare name belongs to the first in name order.
cat > tree/Geo/A.zorv <<'ZORV'
-- | A shape.
data Shape = Dot

-- | Things that have an area.
interface Area a where
  area : a -> Float

implementation Area Shape where
  area s = 0.0

-- | Shown.
pub size : Shape -> Int

-- | Not marked public: left out.
helper : Int
ZORV
cat > tree/Geo/B.zorv <<'ZORV'
-- | Another shape.
data Shape = Blob

-- | Uses a shape.
measure : Shape -> Int
ZORV
printf -- '-- | Not a module name.\nx : Int\n' > tree/lower/skip.zorv
printf -- 'nothing : Int\nnothing = 0\n' > tree/Geo/Bare.zorv
ZORV_PRELUDE=tree/Prelude.zorv ZORV_I18N_DIR=cat "$ZORV" i18n extract fr >/dev/null
sed -i 's/^fr = ""/fr = "La réponse."/; s/^status = "new"/status = "ok"/' cat/fr.toml
ZORV_I18N_DIR=cat "$ZORV" doc --site --root tree --out site; echo "exit $?"
ls site site/en
echo "-- pub filters the unmarked signature"
grep -c 'id="size"' site/Geo.A.html; grep -c 'id="helper"' site/Geo.A.html
echo "-- Shape in Geo.B's signature links to Geo.A"
grep -o '<a class="xref" href="[^"]*"><span class="t-constructor">Shape</span></a>' site/Geo.B.html | sort -u
echo "-- the interface article ends with its instances"
grep -o '<div class="instances">.*</div>' site/Geo.A.html
echo "-- French and English pages of the Prelude module"
grep -o '<p>[^<]*</p>' site/Core.Base.html; grep -o '<p>[^<]*</p>' site/en/Core.Base.html
grep -o '<a class="lang-switch" href="[^"]*"' site/Core.Base.html site/en/Core.Base.html
grep -o '<html lang="[a-z]*">' site/index.html site/en/index.html
grep -o 'section class="tier" id="[a-z]*"' site/index.html
cat site/search-index.json
echo "-- an output that cannot be written"
: > plain
"$ZORV" doc --site --root tree --out plain 2>&1; echo "exit $?"
