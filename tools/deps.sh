#!/bin/sh
# Installs the Debian packages the build and the tests need, when any is missing.
# Run as root on Debian 12 (the README's commands call it).
set -e
PACKAGES="cmake ninja-build g++ pkg-config git tar python3 libgmp-dev libssl-dev nettle-dev libre2-dev libcmark-dev
nlohmann-json3-dev neovim libgc-dev libgtest-dev libbenchmark-dev libmimalloc-dev lld nodejs valgrind ocaml-nox tmux
clang libclang-rt-14-dev"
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
# The language server's client tests use the protocol packages pinned in tests/lsp.
if ! command -v npm >/dev/null 2>&1; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq npm >/dev/null
fi
if [ ! -d "$(dirname "$0")/../tests/lsp/node_modules/vscode-languageserver-protocol" ]; then
  (cd "$(dirname "$0")/../tests/lsp" && npm ci --no-audit --no-fund --silent)
fi
# The documentation site's browser tests drive the system's chromium with the playwright-core
# pinned in tests/browser.
if ! command -v chromium >/dev/null 2>&1; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq chromium >/dev/null
fi
if [ ! -d "$(dirname "$0")/../tests/browser/node_modules/playwright-core" ]; then
  (cd "$(dirname "$0")/../tests/browser" && npm ci --no-audit --no-fund --silent)
fi
