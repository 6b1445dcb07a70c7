# The documentation site of the repository's lib/: the French pages (the default) take their
# text from the repository's French catalogues, for a Prelude declaration and for a library
# one, and the English twins keep the English text. No warning about a missing catalogue.
unset ZORV_I18N_DIR ZORV_I18N_LIB_DIR
"$ZORV" doc --site --root "$CASES/../../../lib" --out site >/dev/null; echo "exit $?"
doc() { awk -v id="id=\"$2\"" 'index($0, id) {f = 1} f && /<div class="doc">/ {print; exit}' "$1"; }
doc site/Core.Basics.html ifThenElse
doc site/en/Core.Basics.html ifThenElse
doc site/Data.Gen.html Gen
doc site/en/Data.Gen.html Gen
