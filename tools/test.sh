#!/usr/bin/env bash
# One command from a fresh machine to a tested package: installs the build
# and test dependencies, installs velbrinox into a fresh library and runs the
# whole test suite.  The last line printed is "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
lib=$(mktemp -d)
trap 'rm -rf "$lib"' EXIT
MAKEFLAGS="${MAKEFLAGS:--j$(nproc)}" R CMD INSTALL --preclean -l "$lib" . >"$lib/install.log" 2>&1 || {
  cat "$lib/install.log"; echo "0 passed, 1 failed"; exit 1; }
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript tools/run-tests.R
