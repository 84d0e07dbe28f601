#!/bin/sh
# Installs the benchmark's peers from CRAN into their own library, never
# into the libraries that hold velbrinox's build dependencies:
#
#   sh bench/install-peers.sh            # into /tmp/lib-peers
#   VELBRINOX_PEER_LIB=/some/lib sh bench/install-peers.sh
#
# fastglm 0.1.2 calls Rcpp::List::create() with more arguments than the
# Rcpp of Debian 12 (1.0.10) accepts, so it is compiled against the headers
# of the current CRAN Rcpp, kept in a separate library used only for that
# build; at run time it loads the machine's Rcpp like every other package.
# A peer that fails to install is reported and skipped by bench/run.R.
set -u
PEER_LIB=${VELBRINOX_PEER_LIB:-/tmp/lib-peers}
BUILD_LIB=$PEER_LIB-build-only
REPO=${CRAN_REPO:-https://cloud.r-project.org}
mkdir -p "$PEER_LIB" "$BUILD_LIB"

R_LIBS="$PEER_LIB" Rscript -e "install.packages('speedglm', lib = '$PEER_LIB', repos = '$REPO')" ||
  echo "speedglm did not install; its rows will be skipped"
R_LIBS="$BUILD_LIB" Rscript -e "install.packages('Rcpp', lib = '$BUILD_LIB', repos = '$REPO')" &&
  R_LIBS="$BUILD_LIB:$PEER_LIB" Rscript -e "install.packages('fastglm', lib = '$PEER_LIB', repos = '$REPO')" ||
  echo "fastglm did not install; its rows will be skipped"
R_LIBS="$PEER_LIB" Rscript -e "for (p in c('speedglm', 'fastglm', 'boot'))
  cat(p, if (requireNamespace(p, quietly = TRUE)) format(packageVersion(p)) else 'not installed', '\n')"
