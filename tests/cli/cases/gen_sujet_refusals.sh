# gen-sujet refusals: an unknown default instruction, a lifted instruction that is no default,
# and a correction that cannot be listed, refused before anything is written; a visible test
# naming the reference under the private policy, and a declared test file that the strip does
# not put in the subject's src/, refused once the subject is stripped.
cp -r "$CASES/gen_sujet.files/corr" corr
refuse() {
  "$ZORV" gen-sujet "$1"; echo "exit $?"
  test -e "$1-sujet" && echo "a subject was written"
}
cp -r corr unknown
sed -i 's/@no-helpers/@foo/' unknown/zorv.toml
refuse unknown
cp -r corr lifted
sed -i 's/    @recursive/    @levée recursive/' lifted/src/Listes.zorv
refuse lifted
cp -r corr visible
sed -i 's/"scelle"/"visible"/' visible/zorv.toml
refuse visible
cp -r corr absent
mkdir absent/tests
mv absent/src/Test.zorv absent/tests/
refuse absent
refuse nowhere
