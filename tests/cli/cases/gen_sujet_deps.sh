# gen-sujet copying the dependencies into vendor/: a path dependency and a git dependency from
# a local bare repository (sources and bundles only), the manifest pointed at the copies, the
# lock left out, and the subject checking on its own; a git dependency that cannot be fetched
# refuses the subject.
export ZORV_CACHE="$PWD/cache" HOME="$PWD/home" GIT_CONFIG_NOSYSTEM=1 XDG_CONFIG_HOME= XDG_CACHE_HOME=
export GIT_AUTHOR_NAME=T GIT_AUTHOR_EMAIL=t@example.org GIT_COMMITTER_NAME=T GIT_COMMITTER_EMAIL=t@example.org
export GIT_AUTHOR_DATE=2026-01-01T00:00:00Z GIT_COMMITTER_DATE=2026-01-01T00:00:00Z
mkdir -p home outils/Texte repo
printf 'module Base\n\npub double : Int -> Int\ndouble x = x * 2\n' > outils/Base.zorv
printf 'module Casse\n\npub nom : String\nnom = "x"\n' > outils/Texte/Casse.zorv
echo "notes" > outils/README.md
(cd repo && git init -q -b main . &&
 printf 'module Fois\n\npub triple : Int -> Int\ntriple x = x * 3\n' > Fois.zorv &&
 echo "doc" > NOTES.txt && git add -A && git commit -q -m one && git tag v1 &&
 git clone -q --bare . ../triple.git)
cp -r "$CASES/gen_sujet.files/corr" corr
cat > corr/zorv.toml <<TOML
[project]
name = "listes"

[dependencies]
Outils = { path = "../outils" }
Triple = { git = "$PWD/triple.git", tag = "v1" }

[sujet]
reference = "interrogeable"
TOML
cat > corr/src/Listes.zorv <<'ZORV'
module Listes

import Outils.Base
import Triple.Fois
import Aide

exercises

exercise
pub somme : List Int -> Int
somme [] = 0
somme (x :: xs) = un (double x) + somme xs

given
six : Int
six = triple 2
ZORV
printf 'module Aide\n\npub un : Int -> Int\nun x = x\n' > corr/src/Aide.zorv
rm corr/src/Test.zorv
"$ZORV" check corr/src/Listes.zorv; echo "check exit $?"
"$ZORV" gen-sujet corr 2>&1; echo "exit $?"
find corr-sujet -type f | sort
cat corr-sujet/zorv.toml
(cd corr-sujet && "$ZORV" check src/Listes.zorv); echo "check in the subject exit $?"
sed -i "s|tag = \"v1\"|tag = \"v9\"|" corr/zorv.toml
rm -f corr/zorv.lock
"$ZORV" gen-sujet corr --out corr-sujet2 > log 2>&1; echo "exit $?"
cat log
