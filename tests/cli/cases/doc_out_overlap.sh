# doc --site and doc --manuel refuse an output that is the documented tree or holds it, however
# it is spelled (a link, "..", a parent); a separate directory is accepted.
mkdir -p proj/src manual
printf -- '-- | Doubles.\ndouble : Int -> Int\ndouble x = x * 2\n' > proj/src/M.zorv
ln -s src proj/link
for o in proj/link proj/src/../src/ proj; do "$ZORV" doc --site --root proj/src --out "$o" 2>&1; echo "exit $?"; done
"$ZORV" doc --manuel --root manual --out manual/x/../.. 2>&1; echo "exit $?"
ls -A proj/src
"$ZORV" doc --site --root proj/src --out site >/dev/null 2>&1; echo "exit $?"
test -f site/index.html && echo "site written"
