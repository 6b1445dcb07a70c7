#!/bin/sh
# Fetches the documentation site's web fonts (Latin subsets, WOFF2) from their npm packages
# and copies them, with their licences, into src/docs/assets/fonts/. Run once; the files are
# committed. Needs npm and network access to the npm registry.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
dest="$here/src/docs/assets/fonts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
npm pack --silent @fontsource/fraunces @fontsource-variable/ibm-plex-sans @fontsource/ibm-plex-mono >/dev/null
for t in *.tgz; do mkdir "${t%.tgz}" && tar -xzf "$t" -C "${t%.tgz}"; done
mkdir -p "$dest"
fr=$(ls -d fontsource-fraunces-*/package)
sans=$(ls -d fontsource-variable-ibm-plex-sans-*/package)
mono=$(ls -d fontsource-ibm-plex-mono-*/package)
cp "$fr/files/fraunces-latin-600-normal.woff2" "$dest/fraunces-600-latin.woff2"
cp "$sans/files/ibm-plex-sans-latin-wght-normal.woff2" "$dest/ibm-plex-sans-400-latin.woff2"
cp "$sans/files/ibm-plex-sans-latin-wght-normal.woff2" "$dest/ibm-plex-sans-600-latin.woff2"
cp "$mono/files/ibm-plex-mono-latin-400-normal.woff2" "$dest/ibm-plex-mono-400-latin.woff2"
{
  echo "The fonts in this directory are distributed under the SIL Open Font License 1.1."
  echo
  for p in "$fr" "$sans" "$mono"; do
    echo "==== $(node -e "console.log(require('./$p/package.json').name + ' ' + require('./$p/package.json').version)")"
    cat "$p/LICENSE"
    echo
  done
} > "$dest/LICENSE"
ls -l "$dest"
