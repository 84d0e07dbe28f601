# The general fitter's solve: the fast normal equations must give glm.fit()'s
# answer, and must hand over to the orthogonal solve wherever they could not
# (aliasing decisions, ill-conditioned steps, overflow).

core_problem <- function(X, y, family, weights = rep(1, length(y)), offset = NULL,
                         maxit = 25L) {
  list(X = X, y = as.double(y), weights = as.double(weights), trials = as.double(weights),
       offset = offset, start = NULL, family = family, maxit = as.integer(maxit),
       epsilon = 1e-8, intercept = TRUE)
}
core_fit <- function(...) ns$glm_fit_cpp(core_problem(...))

# The fit agrees with glm.fit()'s (aliased columns, rank, coefficients,
# means, iterations), and its steps were handed to the orthogonal solve
# exactly when `qr`.
expect_solved_as_glm_fit <- function(fit, ref, qr, info) {
  expect_identical(fit$aliased, is.na(ref$coefficients), info = info)
  expect_identical(fit$rank, ref$rank, info = info)
  expect_equal(fit$coefficients, unname(ref$coefficients), tolerance = 1e-7, info = info)
  expect_equal(fit$fitted_values, unname(ref$fitted.values), tolerance = 1e-9, info = info)
  expect_identical(fit$iter, ref$iter, info = info)
  expect_identical(fit$qr_steps > 0, qr, info = info)
}

test_that("a design scaled by any power of ten fits as the unscaled one", {
  set.seed(11)
  n <- 200
  X <- unname(cbind(1, rnorm(n), runif(n)))
  for (family in c("poisson", "binomial")) {
    eta <- drop(X %*% c(0.2, 0.5, -0.4))
    y <- if (family == "poisson") rpois(n, exp(eta)) else rbinom(n, 1, plogis(eta))
    base <- core_fit(X, y, family)
    for (k in c(-300, -150, -17, -3, 3, 17, 150, 300)) {
      Xs <- X
      Xs[, 2:3] <- X[, 2:3] * 10^k
      fit <- core_fit(Xs, y, family)
      info <- paste(family, "scale 1e", k)
      expect_true(fit$converged, info = info)
      expect_identical(fit$iter, base$iter, info = info)
      expect_equal(fit$fitted_values, base$fitted_values, tolerance = 1e-12, info = info)
      expect_equal(fit$coefficients[2:3] * 10^k, base$coefficients[2:3], tolerance = 1e-10,
                   info = info)
      expect_equal(fit$loglik, base$loglik, tolerance = 1e-12, info = info)
    }
  }
})

test_that("ill-conditioned and rank-deficient steps take glm.fit's orthogonal solve", {
  set.seed(12)
  n <- 300
  x <- runif(n, 0, 10)
  cases <- list(
    # raw polynomial: the normal equations would lose most digits
    poly = list(X = cbind(1, x, x^2, x^3, x^4, x^5), qr = TRUE),
    # two columns equal up to 1e-6 of their size
    near_collinear = list(X = cbind(1, x, x + 1e-6 * rnorm(n)), qr = TRUE),
    # aliased: a duplicated column, a zero column, a linear combination
    duplicated = list(X = cbind(1, x, x), qr = TRUE),
    zero_column = list(X = cbind(1, x, 0), qr = FALSE),
    combination = list(X = cbind(1, x, rnorm(n), 2 * x - 1), qr = TRUE),
    well_conditioned = list(X = cbind(1, scale(x)), qr = FALSE)
  )
  for (family in c("poisson", "binomial")) {
    y <- if (family == "poisson") rpois(n, exp(0.1 + 0.1 * x)) else rbinom(n, 1, plogis(x - 5))
    for (nm in names(cases)) {
      X <- unname(cases[[nm]]$X)
      info <- paste(family, nm)
      fit <- core_fit(X, y, family)
      ref <- suppressWarnings(glm.fit(X, y, family = get(family)()))
      expect_solved_as_glm_fit(fit, ref, cases[[nm]]$qr, info)
    }
  }
})

test_that("every family's steps find glm.fit()'s aliased columns, weighted rows included", {
  set.seed(15)
  n <- 250
  x <- rnorm(n)
  z <- rnorm(n)
  w <- rep(c(1, 2, 3, 0), length.out = n)
  on_unused <- ifelse(w == 0, rnorm(n), 0)  # nonzero only on rows of weight 0
  # qr: whether the step is handed to the orthogonal solve (a column at or
  # below the alias tolerance that the solve before did not call aliased)
  cases <- list(
    duplicated = list(X = cbind(1, x, z, x), qr = TRUE),
    combination = list(X = cbind(1, x, z, x - 2 * z), qr = TRUE),
    zero_column = list(X = cbind(1, x, 0, z), qr = FALSE),
    zero_weight_only = list(X = cbind(1, x, on_unused, z), qr = FALSE),
    full_rank = list(X = cbind(1, x, z), qr = FALSE)
  )
  eta <- 0.5 + 0.3 * x - 0.2 * z
  families <- list(
    list("gaussian", "identity", NULL, gaussian(), 2 + eta + rnorm(n)),
    list("Gamma", "log", NULL, Gamma("log"), rgamma(n, 4, 4 / exp(eta))),
    list("inverse.gaussian", "log", NULL, inverse.gaussian("log"), exp(eta + rnorm(n, 0, 0.1))),
    list("binomial", "probit", NULL, binomial("probit"), rbinom(n, 1, pnorm(eta - 0.5))),
    list("poisson", "sqrt", NULL, poisson("sqrt"), rpois(n, (2 + eta)^2)),
    list("negative.binomial", "log", 3, MASS::negative.binomial(3), rnbinom(n, 3, mu = exp(eta)))
  )
  for (fam in families) {
    y <- fam[[5]]
    for (nm in names(cases)) {
      X <- unname(cases[[nm]]$X)
      info <- paste(fam[[1]], fam[[2]], nm)
      pr <- core_problem(X, y, fam[[1]], weights = w)
      pr$link <- fam[[2]]
      pr$theta <- fam[[3]]
      fit <- ns$glm_fit_cpp(pr)
      ref <- glm.fit(X, y, weights = w, family = fam[[4]])
      expect_solved_as_glm_fit(fit, ref, cases[[nm]]$qr, info)
    }
  }
})

test_that("counts beyond 1e10 are fitted without a cap on the means", {
  X <- cbind(1, 1:6)
  y <- c(2e10, 5e10, 9e10, 3e11, 8e11, 2e12)
  fit <- core_fit(X, y, "poisson")
  ref <- glm.fit(X, y, family = poisson())
  expect_true(fit$converged)
  expect_gt(max(fit$fitted_values), 1e12)
  expect_equal(fit$fitted_values, unname(ref$fitted.values), tolerance = 1e-10)
  expect_equal(fit$loglik, as.numeric(logLik(glm(y ~ X - 1, family = poisson))), tolerance = 1e-10)
})

test_that("zero-weight rows are left out of the solve and of nobs", {
  set.seed(13)
  n <- 120
  X <- cbind(1, rnorm(n))
  y <- rpois(n, 3)
  w <- rep(c(1, 0, 2), length.out = n)
  fit <- core_fit(X, y, "poisson", weights = w)
  ref <- glm(y ~ X - 1, family = poisson, weights = w)
  expect_equal(fit$coefficients, unname(coef(ref)), tolerance = 1e-10)
  expect_identical(fit$nobs, as.integer(sum(w > 0)))
  expect_identical(fit$df_residual, as.integer(ref$df.residual))
  expect_equal(fit$working_weights, unname(ref$weights), tolerance = 1e-10)
})

test_that("the iteration limit is a failure to converge, not convergence", {
  set.seed(14)
  X <- cbind(1, rnorm(80))
  y <- rpois(80, exp(1 + X[, 2]))
  one <- core_fit(X, y, "poisson", maxit = 1L)
  expect_false(one$converged)
  expect_identical(one$iter, 1L)
  expect_identical(one$warnings, "glm.fit: algorithm did not converge")
  ref <- suppressWarnings(glm.fit(X, y, family = poisson(), control = glm.control(maxit = 1)))
  expect_equal(one$coefficients, unname(ref$coefficients), tolerance = 1e-10)
})

test_that("malformed fit problems are errors that name the element", {
  good <- core_problem(cbind(1, 1:5), c(1, 0, 2, 1, 3), "poisson")
  bad <- list(
    list(X = 1:5, "`X` must be a double matrix"),
    list(y = c(1, 2), "`y` must be a double vector of length 5"),
    list(weights = c(1, 1, -1, 1, 1), "weights must not be negative"),
    list(offset = c(0, 0, NaN, 0, 0), "`offset` must hold finite numbers only"),
    list(start = c(1, 2, 3), "`start` must be a double vector of length 2"),
    list(family = "tweedie", "unknown family \"tweedie\""),
    list(maxit = 0L, "`maxit` must be a positive integer"),
    list(y = c(1, -1, 0, 0, 0), "negative values not allowed for the 'Poisson' family")
  )
  for (b in bad) {
    pr <- good
    pr[[names(b)[1]]] <- b[[1]]
    expect_error(ns$glm_fit_cpp(pr), b[[2]], fixed = TRUE, info = names(b)[1])
  }
  expect_error(ns$glm_fit_cpp(good[-2]), "element `y` is missing", fixed = TRUE)
})
