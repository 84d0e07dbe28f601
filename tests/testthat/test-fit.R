fit_cases <- list(
  list(formula = breaks ~ wool + tension, data = poisson_data(), family = "poisson",
       glm_family = stats::poisson()),
  list(formula = breaks ~ tension, data = poisson_data(), family = "poisson",
       glm_family = stats::poisson()),
  list(formula = am ~ wt + hp, data = binomial_data(), family = "binomial",
       glm_family = stats::binomial()),
  list(formula = vs ~ mpg, data = binomial_data(), family = "binomial",
       glm_family = stats::binomial())
)

test_that("fit_glm agrees with glm() on means, Pearson statistic, log-likelihood and BIC", {
  for (cs in fit_cases) {
    fit <- fit_glm(cs$formula, data = cs$data, family = cs$family)
    g <- stats::glm(cs$formula, data = cs$data, family = cs$glm_family)
    info <- deparse(cs$formula)
    expect_true(fit$converged, info = info)
    expect_equal(unname(fitted(fit)), unname(fitted(g)), tolerance = 1e-6, info = info)
    expect_equal(fit$pearson_stat, pearson_of(g), tolerance = 1e-6, info = info)
    expect_equal(fit$pearson_risk, fit$pearson_stat / nrow(cs$data), info = info)
    expect_equal(fit$loglik, as.numeric(stats::logLik(g)), tolerance = 1e-8, info = info)
    expect_equal(fit$bic, stats::BIC(g), tolerance = 1e-8, info = info)
    expect_identical(c(fit$nobs, fit$ncoef), dim(stats::model.matrix(g)))
  }
})

test_that("the matrix and formula forms give identical fits", {
  d <- poisson_data()
  X <- stats::model.matrix(~ wool + tension, d)
  a <- fit_glm(X, d$breaks, family = "poisson")
  b <- fit_glm(breaks ~ wool + tension, data = d, family = "poisson")
  b$formula <- NULL
  expect_identical(a, b)
})

test_that("statistics are computed from the fitted means by the direct formulas", {
  d <- binomial_data()
  X <- cbind(1, d$wt)
  fit <- fit_glm(X, d$am, family = "binomial")
  mu <- unname(fitted(fit))
  y <- d$am
  expect_equal(fit$pearson_stat, sum((y - mu)^2 / (mu * (1 - mu))))
  ll <- sum(y * log(mu) + (1 - y) * log(1 - mu))
  expect_equal(fit$loglik, ll)
  expect_equal(fit$bic, -2 * ll + 2 * log(32))
})

test_that("a fit that cannot be computed gives NaN and converged = FALSE, not an error", {
  X <- diag(3)
  fit <- fit_glm(X, c(1, 2, 3), family = "poisson")
  expect_false(fit$converged)
  expect_true(all(is.nan(fitted(fit))))
  expect_length(fitted(fit), 3L)
  expect_true(is.nan(fit$pearson_stat) && is.nan(fit$bic) && is.nan(fit$loglik))
  expect_output(print(fit), "could not be computed")
  # a column of zeros makes the design rank-deficient
  rd <- fit_glm(cbind(1, 0, 1:6), c(0, 1, 0, 1, 1, 0), family = "binomial")
  expect_false(rd$converged)
})

test_that("maxit and tol reach the fitter", {
  d <- poisson_data()
  one <- fit_glm(breaks ~ wool + tension, data = d, family = "poisson", maxit = 1)
  full <- fit_glm(breaks ~ wool + tension, data = d, family = "poisson")
  expect_true(one$converged)
  expect_false(isTRUE(all.equal(fitted(one), fitted(full))))
  loose <- fit_glm(breaks ~ wool + tension, data = d, family = "poisson", tol = 0.5)
  expect_false(identical(fitted(loose), fitted(full)))
})

test_that("print shows the statistics", {
  fit <- fit_glm(breaks ~ wool, data = poisson_data(), family = "poisson")
  expect_output(print(fit), "poisson fit: 54 observations, 2 columns")
  expect_output(print(fit), "BIC")
})
