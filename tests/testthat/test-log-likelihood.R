# Log-likelihoods at any count: the fitted model's log-likelihood against
# R's own densities, from counts of 0 to 1e22 and up to 1e15 trials, where
# the textbook form k log(mu) - mu - log(k!) loses every digit.

# One observation with mean (or probability) mu: the model with no columns
# whose offset puts its fitted value at mu.
one_row_fit <- function(y, family, mu, weight) {
  link <- if (family == "poisson") log else qlogis
  suppressWarnings(fit_glm(matrix(numeric(0), 1, 0), y, family = family,
                           offset = link(mu), weights = weight))
}

test_that("Poisson log-likelihoods equal dpois() from counts of 0 to 1e22", {
  counts <- c(0, 1, 2, 7, 15, 16, 17, 1000, 123456789, 4.5e12, 2^53, 1e18, 1e22)
  ratios <- c(1e-3, 0.5, 0.99, 1 - 1e-9, 1, 1 + 1e-9, 1.01, 1.2, 3, 1e3)
  for (k in counts) for (r in ratios) for (w in c(1, 2.5)) {
    fit <- one_row_fit(k, "poisson", if (k == 0) r else k * r, w)
    ref <- w * dpois(k, fitted(fit), log = TRUE)
    expect_equal(as.numeric(logLik(fit)), ref, tolerance = 1e-10,
                 info = sprintf("count %g, mean %g times it, weight %g", k, r, w))
  }
})

test_that("binomial log-likelihoods equal dbinom() up to 1e15 trials", {
  for (n in c(1, 10, 1000, 1e6, 1e15)) for (p in c(1e-12, 1e-3, 0.3, 0.9, 1 - 1e-9)) {
    ks <- unique(pmin(n, pmax(0, round(c(0, 1, n * p - sqrt(n), n * p, n - 1, n)))))
    for (k in ks) for (w in c(1, 3)) {
      fit <- one_row_fit(cbind(k, n - k), "binomial", p, w)
      mu <- fitted(fit)
      # dbinom() itself loses digits at many trials and probabilities near 1
      # (2e-9 relative at 1e15 trials); the mirrored density, with the
      # failure probability 1 - mu exact there, keeps them
      ref <- w * if (mu > 0.5) dbinom(n - k, n, 1 - mu, log = TRUE) else dbinom(k, n, mu, log = TRUE)
      expect_equal(as.numeric(logLik(fit)), ref, tolerance = 1e-10,
                   info = sprintf("%g of %g trials, probability %g, weight %g", k, n, p, w))
    }
  }
})

# A well-specified Poisson model of n = 100 observations at mean count `mean`.
huge_counts <- function(mean, seed = 1) {
  set.seed(seed)
  x <- rnorm(100)
  data.frame(x = x, y = rpois(100, exp(log(mean) + 0.3 * x)))
}

test_that("fits at huge mean counts converge, with the log-likelihood of dpois() and glm's BIC", {
  for (mean in c(1.45e12, 7.9e13, 1.2e16, 5e21)) {
    d <- huge_counts(mean)
    fit <- fit_glm(y ~ x, data = d, family = "poisson")
    ref <- suppressWarnings(glm(y ~ x, family = poisson, data = d))
    info <- sprintf("mean count %g", mean)
    expect_true(fit$converged, info = info)
    mu <- fitted(fit)
    ll <- sum(dpois(d$y, mu, log = TRUE))
    expect_equal(as.numeric(logLik(fit)), ll, tolerance = 1e-10, info = info)
    # the deviance, without the rounding of glm's: twice the distance to the
    # saturated log-likelihood
    expect_equal(deviance(fit), 2 * (sum(dpois(d$y, d$y, log = TRUE)) - ll),
                 tolerance = 1e-8, info = info)
    # glm's own means differ from these by their rounding, which moves the
    # log-likelihood by about sum(|y - mu|) * 1e-16 * |eta| (1e-3 at 5e21)
    expect_equal(BIC(fit), BIC(ref), tolerance = 1e-6, info = info)
    expect_equal(coef(fit), coef(ref), tolerance = 1e-9, info = info)
  }
})

test_that("where glm() converges at large counts the fit converges, at glm's iteration below 1e9", {
  for (mean in c(1e6, 1e8, 1e11, 7.9e13)) for (seed in 1:10) {
    d <- huge_counts(mean, seed)
    fit <- suppressWarnings(fit_glm(y ~ x, data = d, family = "poisson"))
    ref <- suppressWarnings(glm(y ~ x, family = poisson, data = d))
    info <- sprintf("mean count %g, seed %d", mean, seed)
    if (ref$converged) expect_true(fit$converged, info = info)
    if (mean < 1e9) expect_identical(fit$iter, ref$iter, info = info)
  }
})

test_that("submodel scores and the best-subset search give dpois()'s BIC at huge counts", {
  for (mean in c(1.2e16, 5e21)) {
    d <- huge_counts(mean)
    d$z <- rnorm(100)
    d$w <- runif(100, 0.5, 2)
    sc <- score_submodels(y ~ x + z, data = d, family = "poisson", weights = w)
    best <- best_submodels(y ~ x + z, data = d, family = "poisson", weights = w, n_best = 4)
    for (i in seq_len(nrow(sc))) {
      f <- submodel_formula(sc, i)
      fit <- fit_glm(f, data = d, family = "poisson", weights = w)
      ll <- sum(d$w * dpois(d$y, fitted(fit), log = TRUE))
      bic <- -2 * ll + log(100) * fit$rank
      info <- paste("mean count", mean, deparse(f))
      expect_equal(sc$bic[i], bic, tolerance = 1e-10, info = info)
      expect_equal(best$bic[match(sc$model[i], best$model)], bic, tolerance = 1e-10, info = info)
    }
  }
})

test_that("binomial fits with 1e15 trials give dbinom()'s log-likelihood in fits and scores", {
  set.seed(2)
  x <- rnorm(40)
  n <- 1e15
  k <- rbinom(40, n, plogis(2 + 0.5 * x))
  d <- data.frame(x = x, k = k, f = n - k)
  fit <- fit_glm(cbind(k, f) ~ x, data = d, family = "binomial")
  mu <- fitted(fit)
  ll <- sum(ifelse(mu > 0.5, dbinom(n - k, n, 1 - mu, log = TRUE), dbinom(k, n, mu, log = TRUE)))
  expect_true(fit$converged)
  expect_equal(as.numeric(logLik(fit)), ll, tolerance = 1e-10)
  sc <- score_submodels(cbind(k, f) ~ x, data = d, family = "binomial")
  expect_equal(sc$bic[sc$model == "x"], -2 * ll + 2 * log(40), tolerance = 1e-10)
  best <- best_submodels(cbind(k, f) ~ x, data = d, family = "binomial")
  expect_equal(best$bic[best$model == "x"], -2 * ll + 2 * log(40), tolerance = 1e-10)
})
