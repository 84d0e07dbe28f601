# Dispatch from the user-facing functions to the compiled entry points.
# `threads` is the number of worker threads for the submodel evaluation and
# the bootstrap; results, errors and R's random-number stream afterwards do
# not depend on it.  One thread takes the single-threaded entry points.

native_eval_submodels <- function(X, y, family, subsets, method, B, threads = 1L) {
  if (threads > 1) {
    eval_submodels_par_cpp(X, y, family, subsets, method, B, threads)
  } else {
    eval_submodels_cpp(X, y, family, subsets, method, B)
  }
}

native_boot_pval <- function(X, y, family, B, threads = 1L) {
  if (threads > 1) {
    boot_pval_par_cpp(X, y, family, B, threads)
  } else {
    boot_pval_cpp(X, y, family, B)
  }
}

# One GLM fit of a fit problem (see new_fit_problem()).  Hard failures of the
# fitter (no valid starting values, a step that cannot be corrected) reach
# the user as plain R errors with the fitter's message.
native_glm_fit <- function(problem) {
  # a calling handler costs less than tryCatch() on every call
  withCallingHandlers(glm_fit_cpp(problem), error = function(e) stop_arg(conditionMessage(e)))
}

# The best-subset search (src/subset_search.h): a search object kept by R
# between slices of work, so that R can take an interrupt between them.
# `criterion` is search_criterion()'s (scale, penalty per rank); `path`
# (0/1 decisions from the root) restricts it to one subtree; a finite
# `delta` keeps every model within delta of the best (at most n_best).
native_search_new <- function(problem, term_cols, needs, forced_cols, criterion, n_best,
                              max_size, path = integer(0), delta = Inf) {
  subset_search_new(problem, term_cols, needs, forced_cols, as.double(criterion$scale),
                    as.double(criterion$penalty), n_best, max_size, as.integer(path),
                    as.double(delta))
}

# Runs a new search's stepwise pass (for up to `seconds`) and expands it
# `depth` levels down: the paths of the subtrees left and their bounds.
native_search_split <- function(state, depth, seconds = Inf) {
  subset_search_split(state, as.integer(depth), as.double(seconds))
}

# Adds models found elsewhere (as native_search_best() lists them) to the
# search's best models.
native_search_offer <- function(state, found) {
  subset_search_offer(state, lapply(found$terms, as.integer), as.double(found$crit),
                      as.integer(found$rank))
}

# Runs the search for `seconds`, or until it has made `max_fits` fits in all.
native_search_run <- function(state, seconds, threads, max_fits = Inf) {
  subset_search_run(state, as.double(seconds), threads, as.double(max_fits))
}

native_search_best <- function(state) {
  subset_search_best(state)
}

# Fits of the submodels `cols` (lists of column numbers of problem$X) of a
# fit problem: failure messages, convergence, rank, statistics and the
# aliased columns of each (see submodel_fits_cpp()).
native_submodel_fits <- function(problem, cols, threads) {
  submodel_fits_cpp(problem, lapply(cols, as.integer), as.integer(threads))
}

# B Pearson dispersions of refits of the model on columns `cols` of
# problem$X to responses drawn from its fit (coefficients `coef`, means `mu`,
# the negative binomial's `theta`; NA takes the problem's), NaN where a
# refit failed: replicates first, ..., first + B - 1 (from 0) of the random
# unit seeded with `seed` (see R/random_units.R).  R's random-number stream
# is not used.
native_dispersion_boot <- function(problem, cols, coef, mu, B, threads, seed, first,
                                   theta = NA_real_) {
  dispersion_boot_cpp(problem, as.integer(cols), as.double(coef), as.double(mu),
                      as.integer(B), as.integer(threads), as.double(seed), as.double(first),
                      as.double(theta))
}
