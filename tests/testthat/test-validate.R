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
    list(quote(fit_glm(X, y, family = "Poisson")), "`family` must be one of the names \"binomial\""),
    list(quote(fit_glm(X, y, family = "tweedie")), "not \"tweedie\""),
    list(quote(fit_glm(X, y, family = "negative.binomial")), "MASS::negative.binomial\\(theta\\)"),
    list(quote(fit_glm(X, y)), "`family` is missing"),
    list(quote(fit_glm(X, y, family = c("poisson", "binomial"))), "`family` must be"),
    list(quote(fit_glm(X, y[-1], family = "poisson")), "`y` has length 53 but `x` has 54 rows"),
    list(quote(fit_glm(X, replace(y, 2, NA), family = "poisson")), "missing values .* position\\(s\\) 2"),
    list(quote(fit_glm(X, replace(y, 2, Inf), family = "poisson")), "infinite"),
    list(quote(fit_glm(X, -y, family = "poisson")),
         "outside the range of the poisson family \\(negative values not allowed"),
    list(quote(fit_glm(X, y, family = "binomial")), "binomial responses must lie in \\[0, 1\\]"),
    list(quote(fit_glm(replace(X, 5, NA), y, family = "poisson")), "`x` contains missing values"),
    list(quote(fit_glm(replace(X, 60, NaN), y, family = "poisson")),
         "`x` contains missing values \\(NA or NaN\\) in column\\(s\\) 2;"),
    list(quote(fit_glm(replace(X, 7, Inf), y, family = "poisson")), "`x` contains infinite values"),
    list(quote(fit_glm(replace(X, c(7, 9), c(Inf, -Inf)), y, family = "poisson")),
         "`x` contains infinite values"),
    list(quote(fit_glm(replace(X, 8, -Inf), y, family = "poisson")), "`x` contains infinite values"),
    list(quote(fit_glm(matrix(c(1L, NA, 3L), 3), 1:3, family = "poisson")),
         "`x` contains missing values"),
    list(quote(fit_glm(X, replace(y, 3, -Inf), family = "gaussian")), "`y` contains infinite values"),
    list(quote(fit_glm(X, replace(y, 5, NaN), family = "gaussian")),
         "`y` contains missing values \\(NA or NaN\\) at position\\(s\\) 5;"),
    list(quote(fit_glm(X, cbind(y, replace(y, 4, NA_integer_)), family = "binomial")),
         "`y` contains missing values \\(NA or NaN\\) at position\\(s\\) 4;"),
    list(quote(fit_glm(as.data.frame(X), y, family = "poisson")), "`x` must be a numeric matrix"),
    list(quote(fit_glm(X[0, ], y[0], family = "poisson")), "`x` has no rows"),
    list(quote(fit_glm(X, y, family = "poisson", maxit = 0)), "`maxit` must be a positive whole number"),
    list(quote(fit_glm(X, y, family = "poisson", maxit = 2.5)), "`maxit` must be a positive whole number"),
    list(quote(fit_glm(X, y, family = "poisson", maxit = NA)), "`maxit`"),
    list(quote(fit_glm(X, y, family = "poisson", epsilon = -1)), "`epsilon` must be a positive"),
    list(quote(fit_glm(X, y, family = "poisson", tol = 1e-8)), "unknown argument\\(s\\) `tol`"),
    list(quote(fit_glm(X, y, family = "poisson", tolerance = 1)), "unknown argument\\(s\\) `tolerance`"),
    list(quote(score_submodels(f, d_na, family = "poisson", na.action = na.fail)),
         "missing values"),
    list(quote(fit_glm(f, data = d_na, family = "poisson", na.action = na.fail)),
         "missing values in object"),
    list(quote(score_submodels(f, family = "poisson")), "`breaks` are not columns of `data`"),
    list(quote(fit_glm(am ~ wt, data = b_inf, family = "binomial")),
         "the model matrix of the formula contains infinite values"),
    list(quote(fit_glm(breaks ~ nothere, data = d, family = "poisson")), "`nothere` .* not columns of `data`"),
    list(quote(fit_glm(breaks ~ wool, data = d, family = "poisson", subset = nothere > 1)),
         "`nothere` are not columns of `data`"),
    list(quote(fit_glm(~ wool, data = d, family = "poisson")), "two-sided formula"),
    list(quote(fit_glm("breaks ~", data = d, family = "poisson")), "cannot read \"breaks ~\" as a formula"),
    list(quote(fit_glm(breaks ~ wool, data = as.matrix(d), family = "poisson")),
         "`data` must be a data frame.*as.data.frame"),
    list(quote(fit_glm(wool ~ tension, data = d, family = "poisson")), "response `wool` must be numeric"),
    list(quote(fit_glm(breaks ~ wool, data = d, subset = breaks > 1000, family = "poisson")),
         "no observations are left"),
    # families and links
    list(quote(fit_glm(X, y, family = stats::quasi())), "the quasi family is not supported"),
    list(quote(fit_glm(X, y, family = stats::poisson(stats::power(1 / 3)))),
         "the poisson family takes the links \"log\", \"identity\", \"sqrt\", not the mu\\^0.333"),
    list(quote(fit_glm(X, y, family = MASS::negative.binomial(-1))), "positive, finite theta"),
    list(quote(best_submodels(X, y, family = stats::quasipoisson())),
         "the quasipoisson family has no likelihood, so no BIC"),
    list(quote(dispersion_test(X, y, family = "negbin")),
         "chi-square test is not offered for the negbin family.*method = \"bootstrap\""),
    list(quote(dispersion_test(fit_glm(X, y, family = "gaussian"))),
         "the gaussian family has a free dispersion"),
    list(quote(fit_glm(X, y, family = mean)), "does not give a family object"),
    # weights, offsets, starting values
    list(quote(fit_glm(X, y, family = "poisson", weights = -y)), "negative weights are not allowed"),
    list(quote(fit_glm(breaks ~ wool, data = d, family = "poisson", weights = -breaks)),
         "negative weights are not allowed"),
    list(quote(fit_glm(X, y, family = "poisson", weights = 1:3)),
         "`weights` has length 3 but there are 54 observations"),
    list(quote(fit_glm(X, y, family = "poisson", weights = letters)), "`weights` must be a numeric vector"),
    list(quote(fit_glm(X, y, family = "poisson", weights = replace(y, 4, Inf))), "`weights` contains infinite"),
    list(quote(fit_glm(X, y, family = "poisson", offset = 1:2)), "`offset` has length 2"),
    list(quote(fit_glm(breaks ~ wool + offset(log(breaks - 10)), data = d, family = "poisson")),
         "the offset contains infinite values \\(such as log\\(0\\)\\)"),
    list(quote(fit_glm(X, y, family = "poisson", start = c(1, 2))),
         "`start` must be a numeric vector with one starting value per coefficient: the model has 4"),
    # responses
    list(quote(fit_glm(X, y / 100 + 1, family = "binomial")), "binomial responses must lie in \\[0, 1\\]"),
    list(quote(fit_glm(cbind(breaks, -breaks) ~ wool, data = d, family = "binomial")),
         "numbers of successes and failures must be 0 or more"),
    list(quote(fit_glm(cbind(breaks, breaks, breaks) ~ wool, data = d, family = "binomial")),
         "must have two columns"),
    list(quote(fit_glm(cbind(breaks, breaks) ~ wool, data = d, family = "poisson")),
         "only a binomial response can be a matrix"),
    list(quote(fit_glm(X, factor(y), family = "poisson")), "`y` must be numeric for the poisson family"),
    list(quote(fit_glm(X, as.character(y), family = "poisson")), "`y` must be numeric"),
    # predictions
    list(quote(predict(fit_glm(f, data = d, family = "poisson"), newdata = d["wool"])),
         "`newdata` has no variable `tension`, which the model needs"),
    list(quote(predict(fit_glm(f, data = d, family = "poisson"), type = "term")),
         "`type` must be one of \"link\", \"response\", \"terms\""),
    list(quote(predict(fit_glm(f, data = d, family = "poisson"), type = "terms",
                       offset = rep(1, 54))),
         "`offset` is only for fits from a design matrix"),
    list(quote(predict(fit_glm(f, data = d, family = "poisson"), se.fit = "yes")),
         "`se.fit` must be TRUE or FALSE"),
    list(quote(predict(fit_glm(f, data = d, family = "poisson"), interval = "confidence")),
         "unknown argument\\(s\\) `interval`"),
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

test_that("finite designs and responses pass their checks, even where their sums overflow", {
  huge <- c(1.5e308, 1.6e308, -1e308, 1.7e308)
  gaussian <- ns$check_family("gaussian", "fit")
  designs <- list(cbind(1, huge), cbind(1, -huge), matrix(c(1, 2, 3, 4), 2))
  for (X in designs) expect_identical(ns$check_design(X), X)
  # integer and logical designs come back as doubles
  expect_identical(ns$check_design(matrix(1:4, 2)), matrix(c(1, 2, 3, 4), 2))
  expect_identical(ns$check_design(matrix(c(TRUE, FALSE), 2)), matrix(c(1, 0), 2))
  # whose integer sum would overflow (NA, with a warning)
  big <- matrix(.Machine$integer.max, 2, 2)
  expect_warning(checked <- ns$check_design(big), NA)
  expect_identical(checked, big + 0)
  for (y in list(huge, -huge)) {
    expect_identical(ns$check_glm_response(y, 4L, gaussian, rep(1, 4)), y)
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
  # proportions without weights are fractional numbers of successes: glm's warning
  expect_warning(prop <- fit_glm(X, c(0, 0.2, 0.1, 0.5, 0.4, 0.7, 0.9, 1), family = "binomial"),
                 "non-integer #successes in a binomial glm!")
  expect_true(prop$converged)
  expect_true(fit_glm(X, c(FALSE, TRUE, FALSE, FALSE, TRUE, TRUE, FALSE, TRUE),
                      family = "binomial")$converged)
})

test_that("binomial weights and proportions warn and are zeroed where glm() warns and zeroes", {
  X <- cbind(1, 1:6)
  w <- c(4, 5, 2, 3, 6, 1)
  whole <- c(1, 2, 1, 2, 3, 1) / w
  cases <- list(
    list("whole numbers of successes", whole, w),
    list("one 0.002 off a whole number", replace(whole, 3, 1.002 / 2), w),
    list("one 0.0005 off a whole number", replace(whole, 3, 1.0005 / 2), w),
    list("a weight-0 row outside [0, 1]", replace(whole, 4, 7), replace(w, 4, 0)),
    list("weights 0 and proportions", c(0.5, 0.25, 0.5, 0.9, 0.5, 1), c(2, 4, 2, 0, 6, 1))
  )
  for (cs in cases) {
    y <- cs[[2]]
    wt <- cs[[3]]
    ref <- warnings_of(stats::glm(y ~ X - 1, family = binomial(), weights = wt))
    got <- warnings_of(fit_glm(X, y, family = "binomial", weights = wt))
    expect_identical(got$warnings, ref$warnings, info = cs[[1]])
    expect_equal(unname(coef(got$value)), unname(coef(ref$value)), tolerance = 1e-7,
                 info = cs[[1]])
    expect_equal(got$value$y, unname(ref$value$y), info = cs[[1]])
  }
})
