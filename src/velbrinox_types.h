// Armadillo configuration for the whole package; every source file includes
// this header (directly or through glm.h) before anything from Armadillo.
#ifndef VELBRINOX_TYPES_H
#define VELBRINOX_TYPES_H

// The library starts no threads behind the caller's back: Armadillo's own
// OpenMP parallelisation of element-wise work stays off.
#define ARMA_DONT_USE_OPENMP 1

// Run-time size and bounds checks stay on (ARMA_NO_DEBUG is never defined)
// and element counts stay 32-bit (ARMA_64BIT_WORD is never defined).
#ifdef ARMA_NO_DEBUG
#error "velbrinox relies on Armadillo's run-time checks; do not define ARMA_NO_DEBUG"
#endif
#ifdef ARMA_64BIT_WORD
#error "velbrinox uses 32-bit Armadillo words; do not define ARMA_64BIT_WORD"
#endif

// Rcpp reports an argument of an unconvertible type by throwing, which the
// entry routines turn into an R error, only when NDEBUG is defined; without
// it Rcpp aborts the whole R process.  R's own build flags define NDEBUG, but
// development builds (pkgbuild, -UNDEBUG) do not, so make sure of it here.
#ifndef NDEBUG
#define NDEBUG 1
#endif

#include <RcppArmadillo.h>

#endif
