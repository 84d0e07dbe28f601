# The bootstrap's own generator and samplers (src/unit_random.h): each
# replicate's stream is fixed by (seed, replicate), and the Poisson,
# binomial, gamma and negative binomial samplers draw from the right
# distributions, on both sides of each switch of method.  Fixed seeds: the
# checks are deterministic.

draws <- function(family, mean, size = 1, N = 20000, seed = 99, index = 0) {
  ns$unit_draws_cpp(family, rep(mean, N), rep(size, N), seed, index)
}

# Chi-square goodness of fit of integer draws x to the probabilities dens(k):
# cells k = 0, 1, ... pooled from the left until each expects at least 5
# draws, the last cell holding the upper tail.
gof_p_value <- function(x, dens) {
  N <- length(x)
  k <- 0:max(x)
  expected <- N * dens(k)
  expected[length(k)] <- N - sum(expected[-length(k)])
  observed <- tabulate(x + 1, nbins = length(k))
  group <- integer(length(k))
  g <- 1L
  acc <- 0
  for (i in seq_along(k)) {
    group[i] <- g
    acc <- acc + expected[i]
    if (acc >= 5) {
      g <- g + 1L
      acc <- 0
    }
  }
  if (acc > 0) group[group == g] <- g - 1L  # a short last cell joins the one before
  o <- tapply(observed, group, sum)
  e <- tapply(expected, group, sum)
  stats::pchisq(sum((o - e)^2 / e), length(o) - 1, lower.tail = FALSE)
}

test_that("a replicate's stream is fixed by its seed and its number", {
  a <- draws("poisson", 3, N = 50, seed = 5, index = 7)
  expect_identical(draws("poisson", 3, N = 50, seed = 5, index = 7), a)
  expect_false(identical(draws("poisson", 3, N = 50, seed = 5, index = 8), a))
  expect_false(identical(draws("poisson", 3, N = 50, seed = 6, index = 7), a))
  expect_error(ns$unit_draws_cpp("gaussian", 1, 1, 1, 0), "family")
  expect_error(ns$unit_draws_cpp("poisson", 1, 1, -1, 0), "seed")
})

test_that("Poisson draws have the mean, variance and distribution of the Poisson law", {
  for (mu in c(0.05, 0.7, 3, 9.99, 10, 25, 400)) {
    x <- draws("poisson", mu, seed = 1000 + mu * 100)
    N <- length(x)
    info <- paste("mean", mu)
    expect_true(all(x >= 0 & x == round(x)), info = info)
    expect_lt(abs(mean(x) - mu), 5 * sqrt(mu / N))
    expect_lt(abs(var(x) / mu - 1), 6 * sqrt((1 / mu + 2) / N))
    if (mu > 0.05 && mu <= 25) {
      expect_gt(gof_p_value(x, function(k) stats::dpois(k, mu)), 1e-4)
    }
  }
})

test_that("binomial draws have the mean, variance and distribution of the binomial law", {
  cases <- list(c(1, 0.5), c(5, 0.3), c(20, 0.45), c(20, 0.9), c(40, 0.4), c(30, 0.8),
                c(1000, 0.02), c(500, 0.5))
  for (cs in cases) {
    n <- cs[1]
    p <- cs[2]
    x <- draws("binomial", p, n, seed = 2000 + n + 100 * p)
    N <- length(x)
    info <- sprintf("n = %g, p = %g", n, p)
    expect_true(all(x >= 0 & x <= n & x == round(x)), info = info)
    v <- n * p * (1 - p)
    expect_lt(abs(mean(x) - n * p), 5 * sqrt(v / N))
    expect_lt(abs(var(x) / v - 1), 6 * sqrt((1 / v + 2) / N))
    expect_gt(gof_p_value(x, function(k) stats::dbinom(k, n, p)), 1e-4)
  }
  expect_identical(draws("binomial", 0, 10, N = 5), rep(0, 5))
  expect_identical(draws("binomial", 1, 10, N = 5), rep(10, 5))
})

test_that("the negative binomial sampler draws the gamma mixture of Poisson laws", {
  # (mean, theta): small and large means, shapes below and above 1 (the
  # gamma sampler's two branches), a theta so large the law is Poisson
  cases <- rbind(c(0.5, 0.3), c(3, 2), c(20, 0.8), c(60, 40), c(4, 1e7))
  N <- 40000
  for (k in seq_len(nrow(cases))) {
    mu <- cases[k, 1]
    theta <- cases[k, 2]
    info <- sprintf("mu = %g, theta = %g", mu, theta)
    x <- ns$unit_draws_cpp("negbin", rep(mu, N), rep(theta, N), 300 + k, 0)
    v <- mu + mu^2 / theta
    expect_true(all(x >= 0 & x == round(x)), info = info)
    expect_lt(abs(mean(x) - mu), 5 * sqrt(v / N))
    # the variance of a sample variance is about (excess kurtosis + 2) v^2 / N
    kurt <- 6 / theta + theta / (mu * (theta + mu))
    expect_lt(abs(var(x) / v - 1), 6 * sqrt((kurt + 2) / N), label = info)
    if (theta < 1e6) {
      expect_gt(gof_p_value(x, function(k) stats::dnbinom(k, size = theta, mu = mu)), 1e-4,
                label = info)
    }
  }
  # the gamma draws on their own: mean mu, variance mu^2 / shape
  for (shape in c(0.2, 1, 3.5)) {
    g <- ns$unit_draws_cpp("gamma", rep(2, N), rep(shape, N), 77, 1)
    expect_lt(abs(mean(g) - 2), 5 * sqrt(4 / shape / N), label = paste("shape", shape))
    expect_lt(abs(var(g) / (4 / shape) - 1), 6 * sqrt((6 / shape + 2) / N),
              label = paste("shape", shape))
    expect_gt(stats::ks.test(g, "pgamma", shape = shape, scale = 2 / shape)$p.value, 1e-4)
  }
  expect_identical(ns$unit_draws_cpp("negbin", c(1, 2), c(1, 1), 5, 3),
                   ns$unit_draws_cpp("negbin", c(1, 2), c(1, 1), 5, 3))
  expect_error(ns$unit_draws_cpp("negbin", 1, 0, 5, 3), "positive")
})
