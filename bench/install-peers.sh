#!/bin/sh
# Installs the benchmark's peers from the package repository R is configured
# with (its `repos` option) into their own library, never into the libraries
# that hold velbrinox's build dependencies:
#
#   nice -n 19 env MAKEFLAGS=-j1 sh bench/install-peers.sh   # into /tmp/lib-peers
#   VELBRINOX_PEER_LIB=/some/lib sh bench/install-peers.sh
#
# Peers: speedglm and fastglm (single fits), BranchGLM and abess (best-subset
# search); boot is one of R's recommended packages and is already there.
# abess compiles for several minutes: on a shared machine run the script with
# `nice` and MAKEFLAGS=-j1.
#
# fastglm 0.1.2 calls Rcpp::List::create() with more arguments than the
# Rcpp of Debian 12 (1.0.10) accepts, so it is compiled against the headers
# of the repository's current Rcpp, kept in a separate library used only for
# that build; at run time it loads the machine's Rcpp like every other package.
# A peer that fails to install is reported and skipped by the scripts in bench/.
set -u
PEER_LIB=${VELBRINOX_PEER_LIB:-/tmp/lib-peers}
BUILD_LIB=$PEER_LIB-build-only
mkdir -p "$PEER_LIB" "$BUILD_LIB"

# install PKG into LIB, looking up packages in LIBS (R_LIBS) meanwhile
install() {
  R_LIBS="$3" Rscript -e "install.packages('$1', lib = '$2')
    if (!requireNamespace('$1', lib.loc = '$2', quietly = TRUE)) quit(status = 1)"
}

install speedglm "$PEER_LIB" "$PEER_LIB" ||
  echo "speedglm did not install; its rows will be skipped"
install Rcpp "$BUILD_LIB" "$BUILD_LIB" &&
  install fastglm "$PEER_LIB" "$BUILD_LIB:$PEER_LIB" ||
  echo "fastglm did not install; its rows will be skipped"
install BranchGLM "$PEER_LIB" "$PEER_LIB" ||
  echo "BranchGLM did not install; its rows will be skipped"
install abess "$PEER_LIB" "$PEER_LIB" ||
  echo "abess did not install; its rows will be skipped"

R_LIBS="$PEER_LIB" Rscript -e "for (p in c('speedglm', 'fastglm', 'BranchGLM', 'abess', 'boot'))
  cat(p, if (requireNamespace(p, quietly = TRUE)) format(packageVersion(p)) else 'not installed', '\n')"
