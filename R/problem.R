# The fit problem: everything the native fitter needs for one GLM, in one
# list whose layout every native fit call shares.
#
#   X          double n x p design (column names kept), p may be 0
#   y          double n: the response (binomial: the proportion of successes)
#   weights    double n: prior weights after binomial()$initialize
#              (for cbind(s, f): prior weight times s + f)
#   trials     double n: the `m` of binomial()$aic, `if (any(n > 1)) n else
#              weights` with `n` the binomial totals; Poisson: the weights
#   offset     double n or NULL
#   start      double p or NULL: starting coefficients
#   mustart    double n or NULL: starting means
#   etastart   double n or NULL: starting linear predictors
#   family     the name of a row of the family table (family_table())
#   link       its link (make.link()'s name)
#   theta      the negative binomial's theta when given, else NULL
#   maxit      integer >= 1, epsilon double > 0: as in glm.control()
#   intercept  TRUE when the model has an intercept (for the null deviance)
#
# `family` is a family_entry() (check_family()) or a family's name; `n` gives the binomial totals
# of each observation (NULL: one trial each).
new_fit_problem <- function(X, y, weights = NULL, offset = NULL, start = NULL, family,
                            control = list(maxit = 25L, epsilon = 1e-8),
                            intercept = TRUE, n = NULL, mustart = NULL, etastart = NULL) {
  family <- as_family_entry(family)
  nobs <- nrow(X)
  weights <- if (is.null(weights)) rep(1, nobs) else as.double(weights)
  # one trial each unless `n` has more
  trials <- if (family$grouped && !is.null(n) && any(n > 1)) as.double(n) else weights
  if (!is.double(X)) storage.mode(X) <- "double"
  problem <- list(X = X, y = as.double(y), weights = weights, trials = as.double(trials),
                  offset = if (!is.null(offset)) as.double(offset),
                  start = if (!is.null(start)) as.double(start),
                  mustart = if (!is.null(mustart)) as.double(mustart),
                  etastart = if (!is.null(etastart)) as.double(etastart),
                  family = family$family, link = family$link,
                  theta = if (!is.na(family$theta)) family$theta,
                  maxit = as.integer(control$maxit),
                  epsilon = as.double(control$epsilon), intercept = isTRUE(intercept))
  check_fit_problem(problem)
}

# The fit problem of checked parts (model_parts(), matrix_parts()), on the
# columns of `X` (the whole design unless a submodel's are given); `mustart`
# and `etastart` as glm() takes them.
problem_of <- function(parts, family, control, start = NULL, X = parts$X, mustart = NULL,
                       etastart = NULL) {
  resp <- glm_response(parts$y, family, parts$weights)
  problem <- new_fit_problem(X, resp$y, resp$weights, parts$offset, start, family, control,
                             parts$intercept, n = resp$n, mustart = mustart %||% resp$mustart,
                             etastart = etastart)
  # the design's column names, kept beside it (see matrix_parts())
  problem$names <- parts$names %||% colnames(X)
  problem
}

# A family_entry() of a family given as one (check_family()) or by its name.
as_family_entry <- function(family) {
  if (is.character(family)) check_family(family, "fit") else family
}

# The family_entry() of a fit problem: its family, link and theta.
problem_family <- function(problem) {
  row <- match(problem$family, family_table()$family)
  family_entry(row, problem$link %||% family_table()$default_link[row], problem$theta %||% NA)
}
