#!/bin/sh
# Installs the Debian packages the build and the tests need, when any is missing.
# Run as root on Debian 12 (the README's commands call it).
set -e
PACKAGES="cmake ninja-build g++ pkg-config git tar python3 libgmp-dev libssl-dev libre2-dev libcmark-dev
nlohmann-json3-dev libgc-dev libgtest-dev libbenchmark-dev libmimalloc-dev lld nodejs valgrind ocaml-nox"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
fi
# ccache speeds up rebuilds when present; it is optional.
