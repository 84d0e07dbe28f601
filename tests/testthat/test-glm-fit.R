test_that("the result is a named list of an n x 1 matrix and a flag", {
  d <- sim_glm("poisson", n = 10, p = 2, seed = 5)
  res <- ns$fast_glm_fit(d$X, d$y, "poisson", 25L, 1e-8)
  expect_identical(names(attributes(res)), "names")
  expect_identical(names(res), c("fitted_values", "converged"))
  expect_identical(attributes(res$fitted_values), list(dim = c(10L, 1L)))
  expect_identical(res$converged, TRUE)

  failed <- ns$fast_glm_fit(matrix(1, 3, 3), c(1, 2, 3), "poisson", 25L, 1e-8)
  expect_identical(attributes(failed$fitted_values), list(dim = c(3L, 1L)))
  expect_identical(failed$converged, FALSE)
  # NaN, not NA: the default quiet NaN
  expect_true(all(is.nan(failed$fitted_values)))
  expect_identical(failed$fitted_values[1], NaN)
})

test_that("a design without rows gives a 0 x 1 matrix", {
  res <- ns$fast_glm_fit(matrix(0, 0, 2), numeric(0), "binomial", 25L, 1e-8)
  expect_identical(dim(res$fitted_values), c(0L, 1L))
  expect_false(res$converged)
})

test_that("running out of iterations still reports the last means as converged", {
  d <- sim_glm("binomial", n = 50, p = 3, seed = 2)
  res <- ns$fast_glm_fit(d$X, d$y, "binomial", 2L, 0)
  expect_true(res$converged)
  expect_equal(drop(res$fitted_values), ref_irls(d$X, d$y, "binomial", 2), tolerance = 1e-10)
})
