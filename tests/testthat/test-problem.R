# The fit problem is the one list the native fitter reads, by element name.
test_that("new_fit_problem() lays out the documented list", {
  X <- cbind("(Intercept)" = 1, x = c(0.5, 1, 2, 3))
  p <- ns$new_fit_problem(X, c(0, 0.5, 1, 0.25), weights = c(1, 2, 0, 4), offset = 1:4,
                          family = "binomial", control = list(maxit = 7, epsilon = 1e-6),
                          intercept = TRUE, n = c(1, 2, 0, 4), mustart = rep(0.5, 4))
  expect_identical(names(p), c("X", "y", "weights", "trials", "offset", "start", "mustart",
                               "etastart", "family", "link", "theta", "maxit", "epsilon",
                               "intercept"))
  expect_true(is.double(p$X) && is.double(p$offset) && is.null(p$start))
  expect_identical(p$maxit, 7L)
  # binomial()$aic's m: the totals when any exceeds 1, else the weights
  expect_identical(p$trials, c(1, 2, 0, 4))
  one <- ns$new_fit_problem(X, c(0, 1, 1, 0), weights = c(3, 1, 2, 2), family = "binomial",
                            intercept = TRUE)
  expect_identical(one$trials, c(3, 1, 2, 2))
  pois <- ns$new_fit_problem(X, c(0, 1, 4, 2), weights = c(3, 1, 2, 2), family = "poisson",
                             intercept = TRUE)
  expect_identical(pois$trials, pois$weights)
  expect_error(ns$new_fit_problem(X, 1:3, family = "poisson"), "malformed fit problem: y")
})
