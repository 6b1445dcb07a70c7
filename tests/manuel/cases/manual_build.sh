# The fixture manual builds: both sites, the late-pages line, the assets beside the pages,
# the stylesheets linked from a Tour page one level up.
cp -r "$CASES/../manual" manuel
"$ZORV" doc --manuel; echo "exit $?"
cd zorv-manual
find . -type f | sort
grep -c 'href="../zorv-docs.css"' en/manual/tour/a.html
grep -c 'lang="en" class="late"' manuel/tour/a.html en/manual/tour/a.html
exit 0
