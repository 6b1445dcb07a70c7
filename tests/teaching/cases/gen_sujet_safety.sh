# gen-sujet refuses a correction whose tests do not compile against it before anything is
# written, showing the first error of each file. A refusal met once the subject is being
# written (a visible test naming the reference) leaves no new file either: the subject made
# earlier stays as it was, no staging directory nor parent directory is left behind.
# A student-designed type whose `deriving` stands on its own line keeps it indented; a
# beginner subject loses the teacher's inert `pub`s.
cp -r "$CASES/walkthrough_en.files/corr" corr
"$ZORV" gen-sujet corr > /dev/null; echo "exit $?"
find corr-sujet -type f | sort | xargs md5sum > before
cp -r corr broken
printf '\ngiven\nhelper : Int -> Int\nhelper x = x + 1\n' >> broken/src/Lists.zorv
sed -i 's/^    Lists.count \[\] === 0$/&\n    Lists.helper 1 === 2/' broken/src/Test.zorv
sed -i 's/Reference.count \[1\]/Reference.size [1]/' broken/src/Hidden.zorv
"$ZORV" gen-sujet broken --out corr-sujet; echo "exit $?"
cp -r corr late
sed -i 's/"scelle"/"visible"/' late/zorv.toml
"$ZORV" gen-sujet late --out corr-sujet; echo "exit $?"
find corr-sujet -type f | sort | xargs md5sum | cmp -s - before && echo "the earlier subject is untouched"
"$ZORV" gen-sujet late --out made/for/it > /dev/null 2>&1; echo "exit $?"
ls -A
# An output named with a trailing slash is that directory, replaced in place the second time.
"$ZORV" gen-sujet corr --out again/ > /dev/null; "$ZORV" gen-sujet corr --out again/ | tail -n 1; ls -A again
"$ZORV" gen-sujet colours; echo "exit $?"
cat colours-sujet/src/Colours.zorv
"$ZORV" check colours/src/Colours.zorv 2>&1 | grep -c W0018
cd colours-sujet
"$ZORV" check src/Colours.zorv; echo "exit $?"
