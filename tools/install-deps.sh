#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# Skips apt entirely when everything is already there.
set -euo pipefail

# knitr, rmarkdown and pandoc build the vignette (qpdf: R CMD check --as-cran
# checks the sizes of the PDF files among the built documents); broom, emmeans, generics and
# tibble are the model tools the tests check fits against
debs=(r-cran-rcpp r-cran-rcpparmadillo r-cran-testthat r-cran-cli r-cran-mass r-cran-future
      r-cran-processx r-cran-knitr r-cran-rmarkdown pandoc r-cran-broom r-cran-emmeans
      r-cran-generics r-cran-tibble qpdf)
rpkgs='c("Rcpp", "RcppArmadillo", "testthat", "cli", "MASS", "future", "processx", "knitr",
        "rmarkdown", "broom", "emmeans", "generics", "tibble")'

if Rscript -e "q(status = !all($rpkgs %in% rownames(installed.packages())))" >/dev/null 2>&1 &&
   command -v pandoc >/dev/null 2>&1 && command -v qpdf >/dev/null 2>&1; then
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${debs[@]}" >/dev/null
