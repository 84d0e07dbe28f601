#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# Skips apt entirely when everything is already there.
set -euo pipefail

debs=(r-cran-rcpp r-cran-rcpparmadillo r-cran-testthat r-cran-cli r-cran-mass r-cran-future r-cran-processx)
rpkgs='c("Rcpp", "RcppArmadillo", "testthat", "cli", "MASS", "future", "processx")'

if Rscript -e "q(status = !all($rpkgs %in% rownames(installed.packages())))" >/dev/null 2>&1; then
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${debs[@]}" >/dev/null
