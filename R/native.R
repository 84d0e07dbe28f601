# Dispatch from the user-facing functions to the compiled entry points.
# `threads` is the number of worker threads for the submodel evaluation and
# the bootstrap; results do not depend on it.

native_eval_submodels <- function(X, y, family, subsets, method, B, threads = 1L) {
  eval_submodels_cpp(X, y, family, subsets, method, B)
}

native_boot_pval <- function(X, y, family, B, threads = 1L) {
  boot_pval_cpp(X, y, family, B)
}
