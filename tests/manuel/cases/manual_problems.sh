# A manual with a broken link, an unreachable page, an HTML block and a translation whose
# code span differs: every problem in the checks' order, exit 1, nothing written; with
# --update-translations the translation file is still brought in step.
cp -r "$CASES/../manual" m
printf '\nSee [nowhere](missing.md#top), [a section](#values) and [out](other:b.md).\n' >> m/tour/b.md
printf '# Lost\n\nNo link of the home page leads here.\n' > m/tour/lost.md
printf '\n<div>raw</div>\n' >> m/about.md
sed -i 's/est celle qui/est celle (`mian`) qui/' m/i18n/fr.toml
cp m/i18n/fr.toml before.toml
"$ZORV" doc --manuel --root m --out out; echo "exit $?"
ls
cmp -s before.toml m/i18n/fr.toml && echo "translation untouched"
"$ZORV" doc --manuel --root m --out out --update-translations > /dev/null 2>&1; echo "exit $?"
ls
diff before.toml m/i18n/fr.toml
exit 0
