test_that("the statistics of a fit match direct computations and glm.fit", {
  for (family in c("poisson", "binomial")) {
    d <- sim_glm(family, n = 100, p = 3, seed = 21)
    res <- ns$fast_fit_and_stat(d$X, d$y, family)
    mu <- ns$fast_glm_fit(d$X, d$y, family, 25L, 1e-8)$fitted_values
    expect_identical(names(res), c("pearson_stat", "pearson_risk", "bic", "converged"))
    expect_identical(res$pearson_stat, ref_pearson(d$y, mu, family))
    expect_identical(res$pearson_risk, res$pearson_stat / 100)
    expect_identical(res$bic, -2 * ns$glm_loglik_cpp(d$y, mu, family) + 3 * log(100))
    expect_identical(res$bic, ns$fast_glm_bic(d$y, mu, family, 3L, 100L))
    expect_true(res$converged)
    for (v in res[1:3]) expect_null(attributes(v))

    ref <- glm.fit(d$X, d$y, family = get(family)(), control = glm.control(epsilon = 1e-12))
    pearson_ref <- sum((d$y - ref$fitted.values)^2 / ref$family$variance(ref$fitted.values))
    expect_equal(res$pearson_stat, pearson_ref, tolerance = 1e-6)
    expect_equal(res$bic, ref$aic - 2 * 3 + 3 * log(100), tolerance = 1e-6)
  }
})

test_that("a failed fit gives NaN statistics and FALSE", {
  for (X in list(matrix(c(1, 2, 3, 4, 5, 7, 1, 0, 1), 3), matrix(0, 5, 0))) {
    res <- ns$fast_fit_and_stat(X, rep(1, nrow(X)), "poisson")
    expect_identical(res, list(pearson_stat = NaN, pearson_risk = NaN, bic = NaN,
                               converged = FALSE))
  }
})

test_that("the fixed fitter settings are 25 iterations and tolerance 1e-8", {
  d <- sim_glm("binomial", n = 40, p = 3, seed = 8)
  mu <- ns$fast_glm_fit(d$X, d$y, "binomial", 25L, 1e-8)$fitted_values
  expect_identical(ns$fast_fit_and_stat(d$X, d$y, "binomial")$pearson_stat,
                   ns$pearson_stat_cpp(d$y, mu, "binomial"))
  expect_cpp_error(ns$fast_fit_and_stat(d$X, d$y[-1], "binomial"),
                   "each_col(): incompatible size; expected 40x1, got 39x1", "std::logic_error")
})
