# Every malformed argument is stopped in R with a message that says what to
# give instead; nothing reaches the compiled code.
test_that("malformed arguments give messages that say what to fix", {
  d <- poisson_data()
  b <- binomial_data()
  X <- stats::model.matrix(~ wool + tension, d)
  y <- d$breaks
  f <- breaks ~ wool + tension
  d_na <- d
  d_na$breaks[3] <- NA
  b_inf <- b
  b_inf$wt[2] <- Inf
  cases <- list(
    list(quote(fit_glm(X, y, family = "Poisson")), "`family` must be \"poisson\" or \"binomial\""),
    list(quote(fit_glm(X, y, family = "gaussian")), "not \"gaussian\""),
    list(quote(fit_glm(X, y)), "`family` is missing"),
    list(quote(fit_glm(X, y, family = c("poisson", "binomial"))), "`family` must be"),
    list(quote(fit_glm(X, y[-1], family = "poisson")), "`y` has length 53 but `x` has 54 rows"),
    list(quote(fit_glm(X, replace(y, 2, NA), family = "poisson")), "missing values .* position\\(s\\) 2"),
    list(quote(fit_glm(X, replace(y, 2, Inf), family = "poisson")), "infinite"),
    list(quote(fit_glm(X, -y, family = "poisson")), "Poisson responses must be counts"),
    list(quote(fit_glm(X, y, family = "binomial")), "binomial responses must lie in \\[0, 1\\]"),
    list(quote(fit_glm(replace(X, 5, NA), y, family = "poisson")), "`x` contains missing values"),
    list(quote(fit_glm(as.data.frame(X), y, family = "poisson")), "`x` must be a numeric matrix"),
    list(quote(fit_glm(X[0, ], y[0], family = "poisson")), "`x` has no rows"),
    list(quote(fit_glm(X, y, family = "poisson", maxit = 0)), "`maxit` must be a positive whole number"),
    list(quote(fit_glm(X, y, family = "poisson", maxit = 2.5)), "`maxit` must be a positive whole number"),
    list(quote(fit_glm(X, y, family = "poisson", maxit = NA)), "`maxit`"),
    list(quote(fit_glm(X, y, family = "poisson", tol = -1)), "`tol` must be a positive"),
    list(quote(fit_glm(X, y, family = "poisson", tolerance = 1)), "unknown argument\\(s\\) `tolerance`"),
    list(quote(fit_glm(f, data = d_na, family = "poisson")), "missing values in `breaks`"),
    list(quote(fit_glm(f, family = "poisson")), "`data` is missing"),
    list(quote(fit_glm(am ~ wt, data = b_inf, family = "binomial")),
         "the model matrix of the formula contains infinite values"),
    list(quote(fit_glm(cbind(am, 1 - am) ~ wt, data = b, family = "binomial")),
         "`y` must be a numeric vector"),
    list(quote(fit_glm(breaks ~ nothere, data = d, family = "poisson")), "`nothere` .* not columns of `data`"),
    list(quote(fit_glm(~ wool, data = d, family = "poisson")), "two-sided formula"),
    list(quote(fit_glm(wool ~ tension, data = d, family = "binomial")), "response `wool` must be numeric"),
    list(quote(score_submodels(f, d, family = "poisson", method = "chisq")),
         "`method` must be \"chi-square\" or \"bootstrap\", not \"chisq\""),
    list(quote(score_submodels(f, d, family = "poisson", method = "bootstrap", B = 0)),
         "`B` must be a positive whole number"),
    list(quote(score_submodels(f, d, family = "poisson", threads = 0)),
         "`threads` must be a positive whole number"),
    list(quote(score_submodels(f, d, family = "poisson", threads = 1.5)), "`threads`"),
    list(quote(score_submodels(f, d, family = "poisson", chunk_size = -2)), "`chunk_size`"),
    list(quote(score_submodels(f, d, family = "poisson", progress = NA)), "`progress` must be TRUE or FALSE"),
    list(quote(score_submodels(f, d, family = "binomial")), "binomial responses"),
    list(quote(dispersion_test(X, y, family = "poisson", method = "boot")), "`method` must be"),
    list(quote(dispersion_test(X, y, family = "poisson", B = "100")), "`B` must be"),
    list(quote(dispersion_test(X, y, family = "poisson", threads = -1)), "`threads` must be")
  )
  for (cs in cases) {
    expect_error(eval(cs[[1]]), cs[[2]], info = deparse(cs[[1]]))
  }
})

test_that("errors come from R, not from the compiled code", {
  X <- stats::model.matrix(~ wool, warpbreaks)
  cnd <- tryCatch(fit_glm(X, warpbreaks$breaks[-1], family = "poisson"), error = identity)
  expect_false(inherits(cnd, "C++Error"))
  expect_null(cnd$call)
})

test_that("binomial proportions and logical responses are accepted", {
  X <- cbind(1, 1:8)
  expect_true(fit_glm(X, c(0, 0.2, 0.1, 0.5, 0.4, 0.7, 0.9, 1), family = "binomial")$converged)
  expect_true(fit_glm(X, c(FALSE, TRUE, FALSE, FALSE, TRUE, TRUE, FALSE, TRUE),
                      family = "binomial")$converged)
})
