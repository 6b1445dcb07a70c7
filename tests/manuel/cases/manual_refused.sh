# Refused before any page is read: a set variable that changes the compiler's output, a root
# without a home page, a directory in place of the home page, an unreadable translation file;
# a page that cannot be read, or an output directory that cannot be made, stops the build
# with its system reason.
mkdir -p m/tour && printf '# A\n' > m/tour/a.md
ZORV_DIAG_KEYS= "$ZORV" doc --manuel --root m; echo "exit $?"
"$ZORV" doc --manuel --root m; echo "exit $?"
mkdir m/index.md
"$ZORV" doc --manuel --root m --out out; echo "exit $?"
rmdir m/index.md && printf '# Home\n\n## Part\n\n[A](tour/a.md)\n' > m/index.md
mkdir m/i18n && printf '[phrase]\npage = "index.md"\n' > m/i18n/fr.toml
"$ZORV" doc --manuel --root m --out out; echo "exit $?"
rm m/i18n/fr.toml && ln -s nowhere.md m/tour/b.md
"$ZORV" doc --manuel --root m --out out; echo "exit $?"
rm m/tour/b.md && touch taken
"$ZORV" doc --manuel --root m --out taken > /dev/null; echo "exit $?"
ls
exit 0
