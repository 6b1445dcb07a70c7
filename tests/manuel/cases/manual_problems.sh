# A manual with a broken link, a link before the first part, an unreachable page, an HTML
# block, a translation whose code span differs, one of two paragraphs and a failing example:
# every problem in the checks' order, exit 1, nothing written; with --update-translations
# the translation file is still brought in step.
cp -r "$CASES/../manual" m
sed -i 's/^Welcome\./Welcome; start with [the tour](tour\/a.md)./' m/index.md
sed -i 's/^double n = n \* 2$/double n = n ++ 2/' m/tour/b.md
sed -i 's/^fr = "Définir"$/fr = "Définir\\n\\nEn deux"/' m/i18n/fr.toml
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
