eval_sub <- function(X, y, family, subsets, method = "chi-square", B = 0L) {
  ns$eval_submodels_cpp(X, y, family, subsets, method, B)
}

test_that("chi-square scores match per-submodel fits and pchisq", {
  for (family in c("poisson", "binomial")) {
    d <- sim_glm(family, n = 120, p = 5, seed = 41)
    subsets <- list(1, c(1, 3), c(4, 1, 2), 1:5, c(2, 5))
    res <- eval_sub(d$X, d$y, family, subsets)
    expect_identical(names(res), c("pearson_risk", "pval", "bic"))
    for (el in res) expect_identical(dim(el), c(5L, 1L))
    for (i in seq_along(subsets)) {
      Xs <- d$X[, subsets[[i]], drop = FALSE]
      one <- ns$fast_fit_and_stat(Xs, d$y, family)
      L <- length(subsets[[i]])
      x2 <- one$pearson_stat
      expect_identical(res$pearson_risk[i], x2 / 120)
      expect_identical(res$bic[i], one$bic)
      expect_identical(res$pval[i], 2 * min(pchisq(x2, 120 - L), pchisq(x2, 120 - L, lower.tail = FALSE)))
      ref <- glm.fit(Xs, d$y, family = get(family)(), control = glm.control(epsilon = 1e-12))
      expect_equal(res$pearson_risk[i],
                   sum(ref$weights * ref$residuals^2) / 120, tolerance = 1e-6)
    }
  }
})

test_that("the chi-square p-value is 1 at the median and small in both tails", {
  # intercept-only Poisson fit: X2 is sum((y - ybar)^2) / ybar, tuned through one value
  n <- 30
  base <- rep(c(2, 3, 4), length.out = n - 1)
  x2_of <- function(last) {
    y <- c(base, last)
    sum((y - mean(y))^2) / mean(y)
  }
  med <- qchisq(0.5, n - 1)
  last <- uniroot(function(v) x2_of(v) - med, c(3, 60), tol = 1e-12)$root
  res <- eval_sub(matrix(1, n), c(base, last), "poisson", list(1))
  expect_equal(res$pval[1], 1, tolerance = 1e-6)
  low <- eval_sub(matrix(1, n), rep(3, n), "poisson", list(1))$pval[1]
  high <- eval_sub(matrix(1, n), c(rep(0, n - 1), 200), "poisson", list(1))$pval[1]
  expect_lt(low, 1e-6)
  expect_lt(high, 1e-6)
})

test_that("submodels that cannot be fitted get NaN, 0 and Inf", {
  d <- sim_glm("poisson", n = 6, p = 3, seed = 2)
  X <- cbind(d$X, 0, matrix(rnorm(18), 6))
  subsets <- list(integer(0), 4, 1:6, c(1, 2, 3, 5, 6, 7))
  res <- eval_sub(X, d$y, "poisson", subsets)
  expect_true(all(is.nan(res$pearson_risk)))
  expect_identical(drop(res$pval), rep(0, 4))
  expect_identical(drop(res$bic), rep(Inf, 4))
})

test_that("a repeated column counts twice whenever its fit goes through", {
  d <- sim_glm("poisson", n = 50, p = 3, seed = 9)
  for (s in list(c(1, 1), c(2, 2), c(1, 2, 2))) {
    res <- eval_sub(d$X, d$y, "poisson", list(s))
    fit <- ns$fast_glm_fit(d$X[, s], d$y, "poisson", 25L, 1e-8)
    if (fit$converged) {
      ll <- ns$glm_loglik_cpp(d$y, fit$fitted_values, "poisson")
      expect_identical(res$bic[1], -2 * ll + length(s) * log(50))
    } else {
      expect_identical(c(res$pval[1], res$bic[1]), c(0, Inf))
    }
  }
})

test_that("column numbers are 1-based, truncated, and checked", {
  d <- sim_glm("binomial", n = 40, p = 3, seed = 3)
  expect_identical(eval_sub(d$X, d$y, "binomial", list(c(1.9, 3.2))),
                   eval_sub(d$X, d$y, "binomial", list(c(1L, 3L))))
  expect_identical(eval_sub(d$X, d$y, "binomial", list(c(TRUE, TRUE))),
                   eval_sub(d$X, d$y, "binomial", list(c(1L, 1L))))
  for (bad in list(0, 4, -1, NA_integer_, c(1, NA))) {
    expect_cpp_error(eval_sub(d$X, d$y, "binomial", list(1, bad)),
                     "Mat::elem(): index out of bounds", "std::out_of_range")
  }
  for (bad in list(NULL, "a", list(1))) {
    e <- err_of(eval_sub(d$X, d$y, "binomial", list(1, bad)))
    expect_identical(class(e)[1], "Rcpp::not_compatible")
    expect_match(conditionMessage(e), "Not compatible with requested type: \\[type=\\w+; target=integer\\]\\.")
  }
})

test_that("subsets that are not lists go through as.list", {
  d <- sim_glm("poisson", n = 30, p = 3, seed = 5)
  expect_identical(eval_sub(d$X, d$y, "poisson", c(1, 3)),
                   eval_sub(d$X, d$y, "poisson", list(1, 3)))
  empty <- eval_sub(d$X, d$y, "poisson", NULL)
  expect_identical(empty, eval_sub(d$X, d$y, "poisson", list()))
  expect_identical(lapply(empty, dim), list(pearson_risk = c(0L, 1L), pval = c(0L, 1L),
                                            bic = c(0L, 1L)))
})

test_that("reordering the submodels reorders the results", {
  d <- sim_glm("binomial", n = 80, p = 4, seed = 6)
  subsets <- list(1, 1:3, c(1, 4), 2:4)
  a <- eval_sub(d$X, d$y, "binomial", subsets)
  b <- eval_sub(d$X, d$y, "binomial", rev(subsets))
  expect_identical(lapply(a, function(v) rev(drop(v))), lapply(b, drop))
})

test_that("a response of the wrong length fails at the first fit attempted", {
  d <- sim_glm("poisson", n = 5, p = 2, seed = 1)
  expect_cpp_error(eval_sub(d$X, d$y[-1], "poisson", list(1)),
                   "each_col(): incompatible size; expected 5x1, got 4x1", "std::logic_error")
  # submodels too wide to be fitted never look at y
  res <- eval_sub(cbind(d$X, d$X, 1), d$y[-1], "poisson", list(1:5))
  expect_identical(res$bic[1], Inf)
})

test_that("the bootstrap method continues one stream across submodels", {
  d <- sim_glm("poisson", n = 25, p = 3, seed = 14)
  X <- cbind(d$X, 0)
  subsets <- list(1:2, 4, c(1, 3), integer(0), 1:3)
  set.seed(77)
  res <- eval_sub(X, d$y, "poisson", subsets, "bootstrap", 8L)
  seed_res <- .Random.seed
  # the same as one bootstrap test per fitted submodel, in order; failed ones draw nothing
  set.seed(77)
  want <- vapply(subsets, function(s) {
    if (s[1] == 4 || length(s) == 0) return(0)
    ns$boot_pval_cpp(X[, s, drop = FALSE], d$y, "poisson", 8L)
  }, 0)
  expect_identical(drop(res$pval), want)
  expect_identical(seed_res, .Random.seed)
  expect_identical(seed_res, seed_after(77, 3 * 25 * 8))
  # risk and BIC do not depend on the method
  chi <- eval_sub(X, d$y, "poisson", subsets)
  expect_identical(res[c("pearson_risk", "bic")], chi[c("pearson_risk", "bic")])
})

test_that("only 'chi-square' selects the chi-square test, which draws nothing", {
  d <- sim_glm("binomial", n = 20, p = 2, seed = 15)
  set.seed(3)
  eval_sub(d$X, d$y, "binomial", list(1, 1:2), "chi-square", 50L)
  expect_identical(.Random.seed, seed_after(3, 0))
  for (m in c("Chi-square", "chi-square ", "", "bootstrap")) {
    set.seed(3)
    res <- eval_sub(d$X, d$y, "binomial", list(1:2), m, 4L)
    expect_identical(.Random.seed, seed_after(3, 80), label = m)
  }
  # B = 0: NaN for fitted submodels, 0 for failed ones; B < 0 gives 0
  res0 <- eval_sub(cbind(d$X, 0), d$y, "binomial", list(1:2, 3), "bootstrap", 0L)
  expect_identical(drop(res0$pval), c(NaN, 0))
  expect_identical(eval_sub(d$X, d$y, "binomial", list(1), "bootstrap", -2L)$pval[1], 0)
})

test_that("an error part-way keeps the draws made before it", {
  d <- sim_glm("poisson", n = 10, p = 2, seed = 16)
  set.seed(21)
  expect_cpp_error(eval_sub(d$X, d$y, "poisson", list(1, 2, 9), "bootstrap", 3L),
                   "Mat::elem(): index out of bounds", "std::out_of_range")
  expect_identical(.Random.seed, seed_after(21, 2 * 10 * 3))
})
