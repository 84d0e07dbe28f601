# glm()'s warnings and errors, and the edge cases where a result would be
# meaningless, in every user function.

# Each function called on the same formula problem; `extra` arguments go
# into the call as they are (so `weights = quote(w)` is evaluated in `data`).
each_function <- function(f, data, family, extra = list()) {
  fns <- c("fit_glm", "score_submodels", "dispersion_test", "best_submodels")
  lapply(stats::setNames(nm = fns), function(fn) {
    call <- as.call(c(as.name(fn), list(f, data = data, family = family), extra))
    function() eval(call)
  })
}

test_that("non-integer Poisson counts warn once per call as glm() does, with Inf criteria", {
  d <- data.frame(y = c(0.5, 1.2, 2, 3.7, 1, 2), x = 1:6, z = c(1, 0, 1, 0, 1, 1))
  run <- with_warnings(glm(y ~ x, data = d, family = poisson))
  g <- run$value
  expect_match(run$warnings, "non-integer x")
  expect_identical(AIC(g), Inf)
  calls <- each_function(y ~ x + z, d, "poisson")
  for (nm in c("fit_glm", "score_submodels", "dispersion_test")) {
    said <- with_warnings(calls[[nm]]())$warnings
    expect_length(said, 1L)
    expect_match(said, "non-integer counts in a Poisson model: .* 3 of 6 values .*-Inf.*Inf",
                 info = nm)
  }
  fit <- suppressWarnings(calls$fit_glm())
  expect_identical(c(AIC(fit), BIC(fit)), c(Inf, Inf))
  sc <- suppressWarnings(calls$score_submodels())
  expect_true(all(sc$bic == Inf))
  expect_true(all(is.na(sc$bic_rank)))
  expect_equal(sc$dispersion[4], pearson_of(suppressWarnings(glm(y ~ x + z, data = d,
                                                                 family = poisson))) / 3)
  # the search compares log-likelihoods, and says so without glm()'s warning first
  expect_error(expect_silent(calls$best_submodels()), "must be whole counts")
})

test_that("all-zero weights stop every function, where glm() fails", {
  d <- data.frame(y = c(1, 3, 2, 5, 4, 7), x = 1:6, w = 0)
  expect_error(suppressWarnings(glm(y ~ x, data = d, family = poisson, weights = w)))
  for (fun in each_function(y ~ x, d, "poisson", list(weights = quote(w)))) {
    expect_error(fun(), "every prior weight is 0, so no observation is left to fit")
  }
  expect_error(fit_glm(cbind(c(0, 0), c(0, 0)) ~ 1, family = "binomial"),
               "every prior weight is 0 \\(or has no trials\\)")
  # some zero weights are fine
  expect_silent(fit_glm(y ~ x, data = d, family = "poisson", weights = c(0, 1, 1, 1, 1, 1)))
})

test_that("a degenerate response gives no dispersion p-value: an error in the test, NA in tables", {
  d <- data.frame(x = 1:6, z = c(1, 0, 1, 0, 1, 1))
  cases <- list(
    list(y = rep(0, 6), family = "poisson", why = "every count is 0"),
    list(y = rep(0, 6), family = "binomial", why = "no successes"),
    list(y = rep(1, 6), family = "binomial", why = "no failures"))
  for (cs in cases) {
    d$y <- cs$y
    calls <- each_function(y ~ x + z, d, cs$family)
    # glm() itself fits it without a word, with a Pearson statistic near 0
    g <- glm(y ~ x, data = d, family = cs$family)
    expect_lt(pearson_of(g), 1e-6)
    expect_error(calls$dispersion_test(), paste0("degenerate \\(", cs$why))
    expect_warning(sc <- calls$score_submodels(), paste0("degenerate \\(", cs$why))
    expect_true(all(is.na(sc$p_value)))
    expect_equal(sc$bic[2], BIC(g), tolerance = 1e-6)
    expect_warning(best <- calls$best_submodels(), "degenerate")
    expect_true(all(is.na(best$p_value)))
    expect_error(suppressWarnings(score_submodels(y ~ x + z, data = d, family = cs$family,
                                                  method = "bootstrap", B = 9)), NA)
  }
  # a zero weight on the only non-zero count still leaves it degenerate
  expect_error(dispersion_test(c(0, 0, 0, 0, 0, 3) ~ x, data = d, family = "poisson",
                               weights = c(1, 1, 1, 1, 1, 0)), "every count is 0")
})

test_that("the n of table headers counts the observations glm() counts", {
  tt <- aggregate(Freq ~ Class + Sex + Age + Survived, as.data.frame(Titanic), sum)
  w <- reshape(tt, idvar = c("Class", "Sex", "Age"), timevar = "Survived", direction = "wide")
  f <- cbind(Freq.Yes, Freq.No) ~ Class + Sex + Age
  g <- glm(f, data = w, family = binomial)
  expect_identical(nrow(w), 16L)
  expect_identical(nobs(g), 14L)
  sc <- score_submodels(f, data = w, family = "binomial")
  best <- best_submodels(f, data = w, family = "binomial", n_best = 2)
  for (tab in list(sc, best)) {
    expect_identical(attr(tab, "nobs"), nobs(g))
    expect_match(paste(utils::capture.output(print(tab)), collapse = "\n"), "n = 14\\)")
  }
  expect_equal(sc$bic[nrow(sc)], BIC(g), tolerance = 1e-9)
  expect_equal(best$bic[1], BIC(g), tolerance = 1e-9)
})

test_that("a fit from a matrix says what it lacks in plain words", {
  fit <- fit_glm(cbind(1, 1:6), c(1, 3, 2, 5, 4, 7), family = "poisson")
  expect_error(formula(fit), "so it has no formula;")
  expect_error(model.frame(fit), "so it has no model frame;")
  expect_error(terms(fit), "so it has no terms;")
})
