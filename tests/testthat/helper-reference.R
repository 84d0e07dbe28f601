# Independent R computations that the compiled results are checked against.

ns <- asNamespace("velbrinox")

# Plain left-to-right double sum, the way the library accumulates.
lr_sum <- function(x) Reduce(`+`, x, 0)

bound_stat <- function(m, family) {
  m <- ifelse(m < 1e-10, 1e-10, m)
  if (family == "poisson") m else ifelse(m > 0.9999999999, 0.9999999999, m)
}

ref_pearson <- function(y, mu, family) {
  m <- bound_stat(mu[seq_along(y)], family)
  d <- y - m
  v <- if (family == "poisson") m else m * (1 - m)
  lr_sum((d * d) / v)
}

ref_loglik <- function(y, mu, family) {
  m <- bound_stat(mu[seq_along(y)], family)
  terms <- if (family == "poisson") {
    (y * log(m) - m) - lgamma(y + 1)
  } else {
    (1 - y) * log(1 - m) + y * log(m)
  }
  lr_sum(terms)
}

# A plain IRLS in R (QR least squares) that runs exactly `iters` solves.
ref_irls <- function(X, y, family, iters) {
  pois <- family == "poisson"
  clamp <- function(m) pmin(pmax(m, 1e-10), if (pois) 1e10 else 0.9999999999)
  mu <- if (pois) y + 0.1 else (y + 0.5) * 0.5
  eta <- if (pois) log(mu) else log(mu / (1 - mu))
  for (k in seq_len(iters)) {
    mu <- clamp(mu)
    d <- if (pois) mu else mu * (1 - mu)
    z <- eta + (y - mu) / d
    s <- sqrt(pmin(pmax(d, 1e-10), 1e10))
    beta <- qr.coef(qr(X * s), z * s)
    eta <- drop(X %*% beta)
    mu <- if (pois) exp(eta) else 1 / (1 + exp(-eta))
  }
  clamp(mu)
}

# Row numbers (1-based) of one bootstrap replicate, drawn from R's stream the
# way the library draws them: one runif(0, RAND_MAX) per row.
rand_max <- 2147483647
ref_boot_rows <- function(n) {
  u <- runif(n, 0, rand_max)
  pmin(n - 1, trunc(u * (n / rand_max))) + 1
}

ref_boot_pval <- function(X, y, family, B) {
  n <- nrow(X)
  count <- 0
  for (r in seq_len(B)) {
    idx <- ref_boot_rows(n)
    fit <- ns$fast_glm_fit(X[idx, , drop = FALSE], y[idx], family, 25L, 1e-8)
    if (!fit$converged) next
    x2 <- ns$pearson_stat_cpp(y[idx], fit$fitted_values, family)
    if (x2 / n >= 1) count <- count + 1
  }
  q <- count / B
  2 * min(q, 1 - q)
}

# Random well-conditioned problems with an intercept column.
sim_glm <- function(family, n = 200, p = 4, seed = 1) {
  set.seed(seed)
  X <- cbind(1, matrix(rnorm(n * (p - 1)), n))
  beta <- c(0.3, seq(-0.4, 0.4, length.out = p - 1))
  eta <- drop(X %*% beta)
  y <- if (family == "poisson") rpois(n, exp(eta)) else rbinom(n, 1, plogis(eta))
  list(X = X, y = as.numeric(y))
}

# Condition object of an expression that must fail.
err_of <- function(expr) tryCatch({ expr; NULL }, error = function(e) e)

expect_cpp_error <- function(expr, message, class1) {
  e <- err_of(expr)
  expect_false(is.null(e))
  expect_identical(conditionMessage(e), message)
  expect_identical(class(e), c(class1, "C++Error", "error", "condition"))
}

seed_after <- function(seed, draws) {
  set.seed(seed)
  if (draws > 0) runif(draws)
  .Random.seed
}

# The seeds of the units of random work as documented: after set.seed(seed),
# n distinct whole numbers from 1 to .Machine$integer.max drawn with
# sample.int(); and R's random-number state after that draw, where a call
# leaves the stream.
ref_unit_seeds <- function(seed, n) {
  set.seed(seed)
  seeds <- sample.int(.Machine$integer.max, n)
  list(seeds = seeds, after = .Random.seed)
}

# An independent parametric bootstrap in R: responses drawn from the fitted
# model as documented -- replicate r (from 0) of block k from the stream of
# (seeds[k], r), through the package's samplers (checked on their own in
# test-unit-random.R) -- and refitted by glm.fit() from the fitted
# coefficients.  Replicates come in blocks of `block`.  Returns the
# p-value, the number of failed refits and the dispersions.
ref_boot_dispersion <- function(X, y, family, B, seeds, block = 1000, size = NULL,
                                offset = NULL) {
  fam <- get(family)()
  w <- if (is.null(size)) rep(1, length(y)) else size
  pearson <- function(f, y) sum(w * (y - f$fitted.values)^2 / fam$variance(f$fitted.values))
  fit <- suppressWarnings(glm.fit(X, y, weights = w, offset = offset, family = fam))
  d <- pearson(fit, y) / fit$df.residual
  mu <- fit$fitted.values
  ds <- vapply(seq_len(B), function(b) {
    counts <- ns$unit_draws_cpp(family, mu, w, seeds[(b - 1) %/% block + 1], (b - 1) %% block)
    ystar <- if (family == "poisson") counts else counts / w
    r <- tryCatch(withCallingHandlers(
      glm.fit(X, ystar, weights = w, offset = offset, family = fam, start = fit$coefficients),
      warning = function(e) invokeRestart("muffleWarning")), error = function(e) NULL)
    if (is.null(r) || !r$converged || r$rank < ncol(X)) return(NaN)
    pearson(r, ystar) / r$df.residual
  }, 0)
  ok <- !is.nan(ds)
  used <- sum(ok)
  p <- min(1, 2 * min((1 + sum(ds[ok] >= d)) / (used + 1), (1 + sum(ds[ok] <= d)) / (used + 1)))
  list(p = p, failed = sum(!ok), d = d, ds = ds)
}

# The negative binomial bootstrap in R: replicate r of the unit seeded with
# `seed` drawn through the package's sampler (test-unit-random.R) with the fitted
# means and theta, refitted by glm.nb() (theta estimated) or glm() (theta
# given); each refit's Pearson dispersion as glm.nb()'s residuals give it.
ref_nb_boot <- function(X, y, theta, B, seed) {
  estimated <- is.null(theta)
  fit0 <- if (estimated) MASS::glm.nb(y ~ X - 1) else
    glm(y ~ X - 1, family = MASS::negative.binomial(theta))
  th <- if (estimated) fit0$theta else theta
  d0 <- sum(residuals(fit0, "pearson")^2) / fit0$df.residual
  ds <- vapply(seq_len(B) - 1, function(r) {
    ystar <- ns$unit_draws_cpp("negbin", fitted(fit0), rep(th, length(y)), seed, r)
    g <- suppressWarnings(if (estimated) MASS::glm.nb(ystar ~ X - 1) else
      glm(ystar ~ X - 1, family = MASS::negative.binomial(theta), start = coef(fit0)))
    if (!g$converged || g$rank < ncol(X)) return(NaN)
    sum(residuals(g, "pearson")^2) / g$df.residual
  }, 0)
  list(fit = fit0, theta = th, d = d0, ds = ds)
}
