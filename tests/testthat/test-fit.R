# fit_glm() against glm(): the same model written once and fitted by both,
# compared on coefficients, covariance, log-likelihood, AIC, BIC, nobs,
# fitted values, residuals, deviances and the summary table.

test_that("formula fits answer as glm() on real data sets", {
  skip_if_not_installed("MASS")
  insurance <- MASS::Insurance
  budworm <- budworm_data()
  budworm$prop <- budworm$numdead / budworm$total
  pima <- MASS::Pima.tr
  birthwt <- MASS::birthwt
  air <- airquality
  air$high <- air$Ozone > 60
  counts <- warpbreaks$breaks
  wool <- warpbreaks$wool
  cases <- list(
    # no `data`: the variables come from the formula's environment; a family
    # given as the function itself
    quote(FUN(counts ~ wool, family = poisson)),
    # an offset as a term and as an argument (both summed when both are given)
    quote(FUN(Claims ~ District + Group + Age + offset(log(Holders)), data = insurance,
              family = "poisson")),
    quote(FUN(Claims ~ District + Group + Age, offset = log(Holders), data = insurance,
              family = poisson())),
    quote(FUN(Claims ~ District + offset(0.5 * log(Holders)), offset = 0.5 * log(Holders),
              data = insurance, family = "poisson")),
    # grouped binomial: successes and failures, proportions with weights
    quote(FUN(cbind(numdead, total - numdead) ~ sex * ldose, data = budworm,
              family = binomial())),
    quote(FUN(prop ~ sex + ldose, weights = total, data = budworm, family = "binomial")),
    # one trial per row with prior weights: the log-likelihood counts the weights
    quote(FUN(cbind(low, 1 - low) ~ lwt + smoke, weights = ptl + 1, data = birthwt,
              family = "binomial")),
    # ordered factors (polynomial contrasts) and a cbind response
    quote(FUN(cbind(ncases, ncontrols) ~ agegp + tobgp + alcgp, data = esoph,
              family = "binomial")),
    # a factor response and a `.` formula
    quote(FUN(type ~ ., data = pima, family = "binomial")),
    # subset evaluated in data
    quote(FUN(low ~ age + lwt + factor(race) + smoke, data = birthwt,
              subset = age > 18 & ptl == 0, family = "binomial")),
    # rows with missing values: the default na.action and na.exclude
    quote(FUN(Ozone ~ Temp + Wind + Solar.R, data = air, family = "poisson")),
    quote(FUN(Ozone ~ Temp + Wind + Solar.R, data = air, family = "poisson",
              na.action = na.exclude)),
    # a logical response, a formula written as a string
    quote(FUN(high ~ Temp + Wind, data = air, family = "binomial", na.action = na.exclude)),
    quote(FUN("low ~ lwt + smoke + ht", data = birthwt, family = "binomial")),
    # prior weights with zeros, and a warm start
    quote(FUN(breaks ~ wool * tension, data = warpbreaks, family = "poisson",
              weights = rep(c(0, 1, 2), 18))),
    quote(FUN(breaks ~ wool + tension, data = warpbreaks, family = "poisson",
              start = c(3.5, -0.2, -0.3, -0.5)))
  )
  for (cs in cases) {
    both <- fit_both(cs)
    expect_s3_class(both$fit, "velbrinox_fit")
    expect_same_fit(both$fit, both$glm, info = deparse1(cs))
  }
})

test_that("Insurance with its offset and budworm as cbind give glm()'s BIC and log-likelihood", {
  skip_if_not_installed("MASS")
  ins <- fit_glm(Claims ~ District + Group + Age + offset(log(Holders)),
                 data = MASS::Insurance, family = "poisson")
  expect_equal(BIC(ins), 410.3304, tolerance = 1e-6)
  bud <- fit_glm(cbind(numdead, 20 - numdead) ~ sex * ldose, data = budworm_data(),
                 family = "binomial")
  expect_equal(as.numeric(logLik(bud)), -17.55206, tolerance = 1e-6)
})

test_that("design-matrix fits with prior weights, zero weights and offsets answer as glm()", {
  grid <- expand.grid(family = c("poisson", "binomial"), weights = c("none", "prior", "zeros"),
                      offset = c(FALSE, TRUE), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(grid))) {
    cs <- grid[i, ]
    set.seed(100 + i)
    n <- 60
    X <- cbind(1, x1 = rnorm(n), x2 = runif(n), x3 = rbinom(n, 1, 0.4))
    off <- if (cs$offset) rnorm(n, sd = 0.3) else NULL
    eta <- drop(X %*% c(-0.3, 0.5, 0.8, -0.6)) + if (is.null(off)) 0 else off
    w <- switch(cs$weights, none = NULL, prior = sample(1:4, n, TRUE),
                zeros = replace(sample(1:4, n, TRUE), c(3, 8, 20, 41, 59), 0))
    if (cs$family == "poisson") {
      y <- rpois(n, exp(eta))
      fam <- stats::poisson()
    } else {
      trials <- if (is.null(w)) rep(1, n) else ifelse(w == 0, 3, w)
      y <- rbinom(n, trials, plogis(eta)) / trials
      fam <- stats::binomial()
    }
    fit <- fit_glm(X, y, family = cs$family, weights = w, offset = off)
    # glm() of the model with the intercept as a formula intercept
    x_rest <- X[, -1]
    g <- stats::glm(y ~ x_rest, family = fam, weights = w, offset = off)
    expect_same_fit(fit, g, info = paste(unlist(cs), collapse = " "), names = FALSE)
    expect_equal(fit$pearson_risk, fit$pearson_stat / nobs(g))
  }
})

test_that("a two-column response in the matrix form answers as glm()", {
  set.seed(7)
  n <- 40
  X <- cbind(1, z = rnorm(n))
  size <- sample(0:6, n, TRUE)
  s <- rbinom(n, size, plogis(0.2 + 0.7 * X[, 2]))
  w <- runif(n, 0.5, 2)
  z <- X[, 2]
  fit <- suppressWarnings(fit_glm(X, cbind(s, size - s), family = "binomial", weights = w))
  g <- suppressWarnings(stats::glm(cbind(s, size - s) ~ z, family = binomial, weights = w))
  expect_same_fit(fit, g, names = FALSE)
  # a row without trials has no weight: it drops out of nobs
  expect_identical(nobs(fit), sum(size > 0))
})

test_that("the matrix and formula forms give the same fit", {
  d <- warpbreaks
  X <- stats::model.matrix(~ wool + tension, d)
  a <- fit_glm(X, d$breaks, family = "poisson")
  b <- fit_glm(breaks ~ wool + tension, data = d, family = "poisson")
  expect_same_fit(a, b, tol = 0)
})

test_that("glm's warnings come in glm's wording and order; maxit stops the fit unconverged", {
  skip_if_not_installed("MASS")
  sep <- data.frame(x = 1:10, y = rep(0:1, each = 5))
  frac <- data.frame(x = 1:6, p = c(0.1, 0.25, 0.3, 0.5, 0.6, 0.8))
  cases <- list(
    quote(FUN(breaks ~ wool + tension, data = warpbreaks, family = "poisson", maxit = 1)),
    quote(FUN(Claims ~ District + Age + offset(log(Holders)), data = MASS::Insurance,
              family = "poisson", maxit = 1)),
    quote(FUN(y ~ x, data = sep, family = "binomial")),
    quote(FUN(p ~ x, data = frac, family = "binomial", weights = rep(3, 6))),
    quote(FUN(cbind(p * 3, 3 - p * 3) ~ x, data = frac, family = "binomial"))
  )
  for (cs in cases) {
    ours <- cs
    ours[[1L]] <- quote(velbrinox::fit_glm)
    theirs <- cs
    theirs[[1L]] <- quote(stats::glm)
    a <- warnings_of(eval(ours))
    b <- warnings_of(eval(theirs))
    expect_true(length(b$warnings) > 0L, label = deparse1(cs))
    expect_identical(a$warnings, b$warnings, info = deparse1(cs))
    if (identical(cs$data, quote(sep))) {
      # under separation the coefficients run off to infinity: only the
      # fitted probabilities are comparable
      expect_equal(fitted(a$value), fitted(b$value), tolerance = 1e-6)
      expect_false(a$value$converged)
    } else {
      expect_same_fit(a$value, b$value, info = deparse1(cs))
    }
  }
  one <- suppressWarnings(fit_glm(breaks ~ wool + tension, data = warpbreaks,
                                  family = "poisson", maxit = 1))
  expect_false(one$converged)
  expect_identical(one$iter, 1L)
  expect_output(print(one), "did not converge in 1 iteration")
  expect_true(fit_glm(breaks ~ wool + tension, data = warpbreaks, family = "poisson")$converged)
  # a looser epsilon stops earlier
  loose <- fit_glm(breaks ~ wool + tension, data = warpbreaks, family = "poisson", epsilon = 0.1)
  g <- stats::glm(breaks ~ wool + tension, data = warpbreaks, family = poisson,
                  epsilon = 0.1)
  expect_identical(loose$iter, as.integer(g$iter))
  expect_equal(coef(loose), coef(g), tolerance = 1e-10)
})

test_that("aliased columns get NA coefficients, as in glm(), and print names them", {
  d <- warpbreaks
  set.seed(2)
  d$x1 <- rnorm(54)
  d$x2 <- 2 * d$x1
  both <- fit_both(quote(FUN(breaks ~ x1 + x2 + wool, data = d, family = "poisson")))
  expect_same_fit(both$fit, both$glm)
  expect_identical(unname(is.na(coef(both$fit))), c(FALSE, FALSE, TRUE, FALSE))
  expect_identical(dim(vcov(both$fit, complete = FALSE)), c(3L, 3L))
  expect_output(print(both$fit), "not defined because of singularities.*: x2")
  expect_output(print(summary(both$fit)), "\\(1 not defined because of singularities\\)")
  expect_warning(predict(both$fit, newdata = d[1:3, ]), "rank-deficient")

  # a factor level that no observation has: dropped from the model frame as
  # glm() drops it; in a design matrix it is a zero column, aliased
  d$tens4 <- factor(d$tension, levels = c("L", "M", "H", "X"))
  both <- fit_both(quote(FUN(breaks ~ wool + tens4, data = d, family = "poisson")))
  expect_same_fit(both$fit, both$glm)
  expect_false(anyNA(coef(both$fit)))
  X <- stats::model.matrix(~ wool + tens4, d)
  fit <- fit_glm(X, d$breaks, family = "poisson")
  g <- stats::glm(d$breaks ~ X - 1, family = poisson)
  expect_identical(unname(is.na(coef(fit))), c(FALSE, FALSE, FALSE, FALSE, TRUE))
  expect_equal(unname(coef(fit)), unname(coef(g)), tolerance = 1e-7)
  expect_equal(logLik(fit), logLik(g), tolerance = 1e-7)
  expect_output(print(fit), "tens4X")
})

test_that("predict() on newdata evaluates the variables and both kinds of offset in it", {
  skip_if_not_installed("MASS")
  ins <- MASS::Insurance
  new <- ins[c(3, 17, 40), ]
  new$Holders <- c(10, 200, 3000)
  cases <- list(
    quote(FUN(Claims ~ District + Group + Age + offset(log(Holders)), data = ins,
              family = "poisson")),
    quote(FUN(Claims ~ District + Group, offset = log(Holders), data = ins,
              family = "poisson"))
  )
  for (cs in cases) {
    both <- fit_both(cs)
    for (type in c("link", "response")) {
      expect_equal(predict(both$fit, newdata = new, type = type),
                   predict(both$glm, newdata = new, type = type), tolerance = 1e-7,
                   info = paste(deparse1(cs), type))
    }
  }
  # a missing value in newdata predicts NA; na.exclude pads predictions of the fit
  air <- airquality
  both <- fit_both(quote(FUN(Ozone ~ Temp + Wind, data = air, family = "poisson",
                             na.action = na.exclude)))
  expect_equal(predict(both$fit, newdata = air[1:10, ], type = "response"),
               predict(both$glm, newdata = air[1:10, ], type = "response"), tolerance = 1e-7)
  expect_length(predict(both$fit), nrow(air))
  expect_identical(unname(is.na(residuals(both$fit))), is.na(air$Ozone))
  # a design-matrix fit takes a design matrix and its offsets
  set.seed(5)
  X <- cbind(1, rnorm(30))
  off <- rnorm(30, sd = 0.2)
  y <- rpois(30, exp(0.5 + 0.3 * X[, 2] + off))
  fit <- fit_glm(X, y, family = "poisson", offset = off)
  Xn <- cbind(1, c(-1, 0, 2))
  expect_equal(unname(predict(fit, newdata = Xn, offset = c(0, 1, 2))),
               drop(Xn %*% coef(fit)) + c(0, 1, 2))
  expect_error(predict(fit, newdata = Xn[, 1, drop = FALSE]), "`newdata` has 1 columns")
})

test_that("summary() and print show glm's table and the fit's statistics", {
  both <- fit_both(quote(FUN(breaks ~ wool + tension, data = warpbreaks, family = "poisson")))
  s <- summary(both$fit)
  expect_s3_class(s, "summary.velbrinox_fit")
  expect_identical(colnames(coef(s)), c("Estimate", "Std. Error", "z value", "Pr(>|z|)"))
  expect_output(print(s), "Dispersion parameter for poisson family taken to be 1")
  expect_output(print(s), "Residual deviance: 210.39  on 50  degrees of freedom")
  expect_output(print(both$fit), "velbrinox poisson GLM \\(log link\\): 54 observations, 4 coefficients")
  expect_output(print(both$fit), "BIC")
  expect_identical(family(both$fit)$family, "poisson")
  expect_identical(formula(both$fit), breaks ~ wool + tension, ignore_formula_env = TRUE)
  expect_identical(dim(model.frame(both$fit)), c(54L, 3L))
  expect_equal(weights(both$fit, "working"), weights(both$glm, "working"), tolerance = 1e-7)
  expect_error(formula(fit_glm(diag(3), 1:3, family = "poisson")), "design matrix")
})

test_that("the design of numeric terms is model.matrix()'s, and other terms go to model.matrix()", {
  d <- data.frame(y = c(1, 0, 1, 1, 0, 1), x = c(1.5, 2, 3, 4, 5, 7), k = 1:6,
                  f = factor(c("a", "b", "a", "c", "b", "a")),
                  l = c(TRUE, FALSE, TRUE, TRUE, FALSE, FALSE), `a b` = 6:1, check.names = FALSE)
  d$m <- cbind(1:6, 6:1)
  named <- d
  rownames(named) <- letters[1:6]
  named$x[2] <- NA
  cases <- list(
    # built directly
    list(y ~ x + k, d, TRUE), list(y ~ x + k - 1, d, TRUE), list(y ~ 0 + x, d, TRUE),
    list(y ~ log(x) + k, d, TRUE), list(y ~ `a b` + x, d, TRUE), list(y ~ x + k, named, TRUE),
    list(y ~ x + offset(k), d, TRUE), list(y ~ ., d[, c("y", "x", "k")], TRUE),
    list(cbind(ncases, ncontrols) ~ as.numeric(agegp), datasets::esoph, TRUE),
    # factors, logicals, interactions, classed and matrix columns: model.matrix()
    list(y ~ x + f, d, FALSE), list(y ~ x * k, d, FALSE), list(y ~ x:k, d, FALSE),
    list(y ~ x + l, d, FALSE), list(y ~ I(x^2) + k, d, FALSE), list(y ~ poly(x, 2), d, FALSE),
    list(y ~ m, d, FALSE))
  for (cs in cases) {
    mf <- model.frame(cs[[1]], cs[[2]], drop.unused.levels = TRUE)
    mt <- attr(mf, "terms")
    fast <- velbrinox:::numeric_model_matrix(mt, mf)
    label <- deparse(cs[[1]])
    if (cs[[3]]) expect_identical(fast, model.matrix(mt, mf), label = label)
    else expect_null(fast, label = label)
  }
})

test_that("a frame of plain numeric columns is built directly, as model.frame() builds it", {
  set.seed(3)
  d <- data.frame(y = rpois(7, 3), x = rnorm(7), k = 7:1, z = runif(7))
  named <- d
  rownames(named) <- paste0("r", 1:7)
  with_na <- d
  with_na$z[4] <- NA
  classed <- d
  classed$x <- structure(d$x, units = "cm")
  with_factor <- d
  with_factor$f <- factor(rep(c("a", "b"), length.out = 7))
  with_logical <- d
  with_logical$l <- d$x > 0
  with_matrix <- d
  with_matrix$m <- cbind(d$x, d$z)
  twice <- cbind(d, x = d$z)           # two columns named x
  spaced <- d
  names(spaced)[2] <- "a b"
  outside <- d$z + 1                   # a variable found beside the formula
  # each case: formula, data, whether the frame is built directly
  cases <- list(
    list(y ~ ., d, TRUE), list(y ~ x + k, d, TRUE), list(k ~ x - 1, d, TRUE), list(y ~ 1, d, TRUE),
    list(y ~ ., named, TRUE), list(y ~ x + z, d[c(5, 2, 7), ], TRUE), list(y ~ x, d[1:2, ], TRUE),
    list(y ~ x, d[3, ], TRUE), list(y ~ `a b` + z, spaced, TRUE),
    list(y ~ ., with_na, FALSE), list(y ~ x + z, classed, FALSE), list(y ~ ., with_factor, FALSE),
    list(y ~ x + l, with_logical, FALSE), list(y ~ m, with_matrix, FALSE),
    list(y ~ log(z) + x, d, FALSE), list(abs(k) ~ x, d, FALSE), list(y ~ x + k, twice, FALSE),
    list(y ~ x + outside, d, FALSE), list(y ~ x + offset(z), d, FALSE))
  for (cs in cases) {
    label <- paste(deparse(cs[[1]]), "on", nrow(cs[[2]]), "rows of", toString(names(cs[[2]])))
    ref <- model.frame(cs[[1]], cs[[2]], drop.unused.levels = TRUE)
    direct <- velbrinox:::plain_model_frame(terms(cs[[1]], data = cs[[2]]), cs[[2]])
    if (cs[[3]]) expect_identical(direct, ref, label = label)
    else expect_null(direct, label = label)
    fit <- fit_glm(cs[[1]], data = cs[[2]], family = poisson())
    expect_identical(fit$model, ref, label = label)
    g <- glm(cs[[1]], data = cs[[2]], family = poisson())
    expect_equal(unname(coef(fit)), unname(coef(g)), tolerance = 1e-8, label = label)
  }
  # a call with subset or weights goes to model.frame() with them
  fit <- fit_glm(y ~ x + k, data = d, family = poisson(), subset = k > 2, weights = z)
  expect_identical(fit$model, model.frame(y ~ x + k, d, subset = k > 2, weights = z))
  # so does one with an na.action of the user's own, which may change a
  # frame without missing values; the standard ones leave it as it is
  drop_first <- function(object, ...) object[-1L, , drop = FALSE]
  refuse <- function(object, ...) stop("refused by the na.action")
  na.omit <- function(object, ...) object[-2L, , drop = FALSE]   # masks stats::na.omit
  actions <- list(quote(drop_first), quote(na.omit), quote(stats::na.omit), "na.exclude",
                  stats::na.fail, quote(na.pass), quote(refuse))
  for (action in actions) {
    label <- paste("na.action =", deparse(action))
    ref <- tryCatch(eval(bquote(model.frame(y ~ x + k, d, na.action = .(action),
                                            drop.unused.levels = TRUE))),
                    error = function(e) conditionMessage(e))
    fit <- tryCatch(eval(bquote(fit_glm(y ~ x + k, data = d, family = poisson(),
                                        na.action = .(action)))),
                    error = function(e) conditionMessage(e))
    if (is.character(ref)) expect_match(fit, ref, fixed = TRUE, label = label)
    else expect_identical(fit$model, ref, label = label)
  }
  rm(na.omit)
  # responses held as a one-dimensional array or a one-column matrix
  shaped <- d
  shaped$a <- array(d$y, dim = nrow(d), dimnames = list(letters[1:7]))
  shaped$m <- cbind(count = d$y)
  for (fo in list(a ~ x + z, m ~ x + z)) {
    fit <- fit_glm(fo, data = shaped, family = poisson())
    g <- glm(fo, data = shaped, family = poisson())
    expect_equal(unname(coef(fit)), unname(coef(g)), tolerance = 1e-8, label = deparse(fo))
    expect_equal(unname(fit$y), unname(g$y), label = deparse(fo))
    expect_equal(logLik(fit), logLik(g), tolerance = 1e-8, label = deparse(fo))
  }
})

test_that("the model frame of a fit is model.frame()'s, with rows dropped by every na.action", {
  d <- data.frame(y = c(3, 0, 2, 5, 1, 4, 2, 6), x = c(1.5, 2, 3, 4, 5, 7, 2.5, 1),
                  f = factor(c("a", "b", "a", "c", "b", "a", "c", "b"), levels = c("a", "b", "c", "z")),
                  o = factor(rep(1:2, 4), ordered = TRUE), ch = rep(c("p", "q"), 4),
                  l = rep(c(TRUE, FALSE), 4), s = c(3, 1, 2, 5, 2, 4, 3, 6), stringsAsFactors = FALSE)
  d$m <- cbind(d$x, d$x^2)
  na_x <- d
  na_x$x[3] <- NA
  na_f <- d
  na_f$f[5] <- NA
  omitted <- na.omit(na_x)            # carries a numeric na.action of its own
  shuffled <- d[c(8, 2:7, 1), ]        # row names that are not 1..n
  named <- d
  rownames(named) <- paste0("r", 1:8)
  classed <- d
  classed$x <- structure(d$x, units = "cm")  # an attribute that `[` drops
  cases <- list(
    list(y ~ x + f, d), list(y ~ ., d[, c("y", "x", "f", "o", "ch", "l")]), list(y ~ x + f, na_x),
    list(y ~ x + f, na_f), list(y ~ x + o + ch + l, d), list(y ~ x + f, shuffled),
    list(y ~ x, named), list(y ~ m + f, d), list(cbind(y, s) ~ x + f, d),
    list(y ~ log(s) + x, na_x), list(y ~ x + f, omitted), list(y ~ x + f, d[d$f != "c", ]),
    list(y ~ x + f, classed), list(y ~ x + offset(log(s)), na_x))
  for (cs in cases) for (action in list(NULL, "na.exclude", "na.fail")) {
    label <- paste(deparse(cs[[1]]), "with na.action", format(action %||% "missing"))
    args <- list(cs[[1]], data = cs[[2]], drop.unused.levels = TRUE)
    ref_na <- if (!is.null(action)) match.fun(action)
    if (!is.null(ref_na)) args$na.action <- ref_na
    ref <- tryCatch(do.call(model.frame, args), error = function(e) NULL)
    fam <- if (is.matrix(model.response(model.frame(cs[[1]], d)))) binomial() else poisson()
    fit <- tryCatch(if (is.null(action)) fit_glm(cs[[1]], data = cs[[2]], family = fam)
                    else fit_glm(cs[[1]], data = cs[[2]], family = fam, na.action = ref_na),
                    error = function(e) NULL)
    if (is.null(ref)) {
      expect_null(fit, label = label)
      next
    }
    expect_identical(fit$model, ref, label = label)
    g <- if (is.null(action)) glm(cs[[1]], data = cs[[2]], family = fam)
         else glm(cs[[1]], data = cs[[2]], family = fam, na.action = ref_na)
    expect_equal(unname(coef(fit)), unname(coef(g)), tolerance = 1e-8, label = label)
    expect_identical(fit$na.action, g$na.action, label = label)
  }
  # the option "na.action" is read when the call gives none
  old <- options(na.action = "na.exclude")
  on.exit(options(old))
  fit <- fit_glm(y ~ x + f, data = na_x, family = poisson())
  expect_identical(fit$model, model.frame(y ~ x + f, na_x, drop.unused.levels = TRUE))
  expect_length(fitted(fit), nrow(na_x))
})

test_that("the matrix form's null deviance has an intercept exactly when a column is all ones", {
  set.seed(31)
  n <- 40
  x1 <- rnorm(n)
  y <- rpois(n, exp(0.5 + 0.3 * x1))
  near_ones <- c(rep(1, n - 1), 2)
  starts_one <- c(1, runif(n - 1, 2, 3))
  # each design, and whether glm() of it has an intercept
  cases <- list(
    list("ones first", cbind(1, x1), TRUE),
    list("ones last", cbind(x1, starts_one, 1), TRUE),
    list("ones but the last row", cbind(near_ones, x1), FALSE),
    list("a column starting with 1", cbind(starts_one, x1), FALSE)
  )
  for (cs in cases) {
    X <- cs[[2]]
    fit <- fit_glm(X, y, family = "poisson")
    ref <- if (cs[[3]]) {
      ones <- which(apply(X == 1, 2, all))
      stats::glm(y ~ X[, -ones], family = poisson())
    } else {
      stats::glm(y ~ X - 1, family = poisson())
    }
    expect_equal(fit$null.deviance, ref$null.deviance, tolerance = 1e-10, info = cs[[1]])
    expect_identical(fit$df.null, ref$df.null, info = cs[[1]])
  }
})
