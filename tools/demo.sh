#!/usr/bin/env bash
# One command from a fresh machine to the package's main job on R's built-in
# data: installs the dependencies and the package, then scores submodels and
# fits the overdispersed counts as a negative binomial model.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
lib=$(mktemp -d)
trap 'rm -rf "$lib"' EXIT
MAKEFLAGS="${MAKEFLAGS:--j$(nproc)}" R CMD INSTALL --preclean -l "$lib" . >"$lib/install.log" 2>&1 || { cat "$lib/install.log"; exit 1; }
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript tools/demo.R
