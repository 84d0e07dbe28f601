fit <- function(X, y, family, maxit = 25L, tol = 1e-8) ns$fast_glm_fit(X, y, family, maxit, tol)

test_that("fitted means agree with glm.fit on well-conditioned problems", {
  for (family in c("poisson", "binomial")) {
    for (seed in 1:4) {
      d <- sim_glm(family, n = 150 + 50 * seed, p = 2 + seed, seed = seed)
      ours <- fit(d$X, d$y, family)
      ref <- glm.fit(d$X, d$y, family = get(family)(), control = glm.control(epsilon = 1e-12))
      expect_true(ours$converged)
      expect_equal(drop(ours$fitted_values), unname(ref$fitted.values), tolerance = 1e-6,
                   label = paste(family, seed))
    }
  }
})

test_that("tol 0 runs exactly maxit solves; a huge tol stops after the first", {
  for (family in c("poisson", "binomial")) {
    d <- sim_glm(family, n = 60, p = 3, seed = 7)
    for (k in 1:3) {
      expect_equal(drop(fit(d$X, d$y, family, k, 0)$fitted_values),
                   ref_irls(d$X, d$y, family, k), tolerance = 1e-10,
                   label = paste(family, "maxit", k))
    }
    # beta_old is zero in the first iteration: tol * tol > |beta| ends the fit
    expect_equal(drop(fit(d$X, d$y, family, 25L, 1e3)$fitted_values),
                 ref_irls(d$X, d$y, family, 1), tolerance = 1e-10)
  }
})

test_that("maxit of zero or less returns the bounded start means without iterating", {
  X <- cbind(1, 1:4)
  expect_identical(drop(fit(X, c(0, 1, 1, 0), "binomial", 0L)$fitted_values),
                   c(0.25, 0.75, 0.75, 0.25))
  X3 <- cbind(1, 1:3)
  expect_identical(drop(fit(X3, c(0, 3, 2e10), "poisson", -5L)$fitted_values), c(0.1, 3.1, 1e10))
  # no length check without iterations: the result follows y
  res <- fit(cbind(1, 1:5), c(0, 3), "poisson", 0L)
  expect_identical(dim(res$fitted_values), c(2L, 1L))
  expect_true(res$converged)
})

test_that("designs that cannot be fitted give NaN means and converged FALSE", {
  set.seed(3)
  cases <- list(
    square = list(X = matrix(rnorm(9), 3), y = c(1, 0, 1)),
    square_other_y = list(X = matrix(rnorm(9), 3), y = c(1, 0)),
    wide = list(X = matrix(rnorm(8), 2), y = c(1, 0)),
    zero_column = list(X = cbind(1, 0, rnorm(10)), y = rep(c(0, 1), 5)),
    no_columns = list(X = matrix(0, 10, 0), y = rep(c(0, 1), 5)),
    duplicated = list(X = cbind(1, 1:10, 2 * (1:10)), y = rep(c(0, 1), 5))
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    for (family in c("poisson", "binomial")) {
      res <- fit(cs$X, cs$y, family)
      expect_false(res$converged, label = paste(nm, family))
      expect_identical(dim(res$fitted_values), c(length(cs$y), 1L))
      expect_true(all(is.nan(res$fitted_values)))
    }
  }
  # without iterations a design with no columns still gives the start means
  res <- fit(matrix(0, 4, 0), c(0, 1, 1, 0), "binomial", 0L)
  expect_true(res$converged)
  expect_identical(drop(res$fitted_values), c(0.25, 0.75, 0.75, 0.25))
})

test_that("a response of the wrong length is a size error once iterations run", {
  X <- cbind(1, 1:5)
  for (y in list(c(0, 1, 1, 0), c(0, 1, 1, 0, 1, 1))) {
    expect_cpp_error(fit(X, y, "binomial", 1L),
                     sprintf("each_col(): incompatible size; expected 5x1, got %dx1", length(y)),
                     "std::logic_error")
  }
})

test_that("fitted means stay inside the family's bounds", {
  # the last observation's mean overflows the Poisson cap after one solve
  X <- cbind(1, c(0, 0, 0, 1))
  res <- fit(X, c(1, 2, 1, 1e12), "poisson", 1L)
  expect_identical(res$fitted_values[4], 1e10)
  # separated binomial data drive the means to both bounds
  x <- c(-3:-1, 1:3)
  res <- fit(cbind(1, x), as.numeric(x > 0), "binomial")
  expect_true(res$converged)
  expect_true(all(res$fitted_values >= 1e-10 & res$fitted_values <= 0.9999999999))
  expect_identical(range(res$fitted_values), c(1e-10, 0.9999999999))
})

test_that("family names other than 'poisson' follow the binomial rules", {
  d <- sim_glm("binomial", n = 80, p = 3, seed = 11)
  binom <- fit(d$X, d$y, "binomial")
  for (fam in c("Poisson", "POISSON", "poisson ", "", "gaussian")) {
    expect_identical(fit(d$X, d$y, fam), binom, label = fam)
  }
})
