# The data of the benchmark's workloads, shared by the scripts in bench/
# (each sources this file from its own directory).

# n rows: an intercept and p - 1 standard normal covariates, and a Poisson
# or binomial response around a small linear predictor, drawn from `seed`.
make_data <- function(n, p, family = "poisson", seed = 1) {
  set.seed(seed)
  X <- cbind(1, matrix(rnorm(n * (p - 1)), n, p - 1))
  b <- c(if (family == "poisson") 0.5 else 0, rnorm(p - 1, 0, 0.5 / sqrt(p)))
  eta <- drop(X %*% b)
  y <- if (family == "poisson") rpois(n, exp(eta)) else rbinom(n, 1, plogis(eta))
  list(X = X, y = as.numeric(y), family = family)
}

# Every non-empty subset of k covariates as column numbers of such a design,
# with the intercept (column 1) in front: 2^k - 1 submodels.
all_subsets <- function(k) {
  lapply(unlist(lapply(seq_len(k), function(j) combn(k, j, simplify = FALSE)), recursive = FALSE),
         function(s) c(1L, s + 1L))
}

# Seconds that `times` calls of f() take together.
time_calls <- function(f, times) {
  t0 <- Sys.time()
  for (i in seq_len(times)) f()
  as.numeric(Sys.time() - t0, units = "secs")
}

# Calls of f() per timed run, so that a run lasts about 50 ms: from the time
# of one call, averaged over at least 20 ms.
calls_per_run <- function(f) {
  k <- 1L
  repeat {
    t <- time_calls(f, k)
    if (t >= 0.02 || k >= 1e5) break
    k <- k * 4L
  }
  max(1, ceiling(0.05 / (t / k)))
}

# CPU seconds (user and system) of `times` calls: on a machine shared with
# other processes, less sensitive to their load than the elapsed time.
cpu_calls <- function(f, times) {
  t0 <- proc.time()
  for (i in seq_len(times)) f()
  t <- proc.time() - t0
  t[["user.self"]] + t[["sys.self"]]
}

# Median CPU seconds of one call of each of `cases` (named functions) over
# `reps` runs of about 200 ms each, printed as one line of name=value pairs
# (what bench/compare-builds.sh reads).
print_cpu_medians <- function(cases, reps) {
  out <- vapply(names(cases), function(nm) {
    f <- cases[[nm]]
    k <- 4L * calls_per_run(f)  # runs of about 200 ms: the CPU clock counts milliseconds
    median(vapply(seq_len(reps), function(r) cpu_calls(f, k) / k, 0))
  }, 0)
  cat(paste(sprintf("%s=%.6g", names(out), out), collapse = " "), "\n")
}

# Median seconds of one call of each of `calls` (named functions) over `reps`
# rounds, each round one run of every contender in an order that rotates
# from round to round; a run repeats a call for about 50 ms.
time_alternating <- function(calls, reps) {
  inner <- vapply(calls, calls_per_run, 1)
  k <- length(calls)
  times <- matrix(NA_real_, reps, k, dimnames = list(NULL, names(calls)))
  for (r in seq_len(reps)) {
    for (j in (seq_len(k) + r - 2L) %% k + 1L) {
      times[r, j] <- time_calls(calls[[j]], inner[j]) / inner[j]
    }
  }
  apply(times, 2, median)
}

# The search designs of bench/search-peers.R: n rows, p candidate terms
# x1..xp, equicorrelated standard normal (correlation rho), coefficients
# 0.3, -0.2, 0.15, -0.1 on x1..x4 and 0 on the others, intercept 0; binomial
# (logit) or Poisson (log) response; the seed fixed per design.
make_search_data <- function(p, family, n = 1000L, rho = 0.5) {
  set.seed(1000L + 10L * p + match(family, c("binomial", "poisson")))
  common <- rnorm(n)
  X <- sqrt(rho) * common + sqrt(1 - rho) * matrix(rnorm(n * p), n, p)
  colnames(X) <- paste0("x", seq_len(p))
  beta <- c(0.3, -0.2, 0.15, -0.1, rep(0, p))[seq_len(p)]
  eta <- drop(X %*% beta)
  y <- if (family == "binomial") rbinom(n, 1, plogis(eta)) else rpois(n, exp(eta))
  data.frame(y = y, X)
}

# The designs of bench/search-families.R: x1..xp equicorrelated standard
# normal (correlation rho), weak signals 0.3, -0.2, 0.15, -0.1 on x1..x4,
# and the response of `design` (probit, logit binomial, gaussian, Gamma log
# with shape 2 and intercept 0.5, Poisson log, negative binomial with theta
# 2 and intercept 0.5); the seed fixed per design and p.
families_search_data <- function(p, design, n = 1000L, rho = 0.5) {
  set.seed(2000L + 10L * p + match(design, c("probit", "gaussian", "gamma", "binomial",
                                             "poisson", "negbin")))
  common <- rnorm(n)
  X <- sqrt(rho) * common + sqrt(1 - rho) * matrix(rnorm(n * p), n, p)
  colnames(X) <- paste0("x", seq_len(p))
  eta <- drop(X %*% c(0.3, -0.2, 0.15, -0.1, rep(0, p))[seq_len(p)])
  y <- switch(design,
              probit = rbinom(n, 1, pnorm(eta)),
              binomial = rbinom(n, 1, plogis(eta)),
              gaussian = eta + rnorm(n),
              gamma = rgamma(n, shape = 2, scale = exp(0.5 + eta) / 2),
              poisson = rpois(n, exp(eta)),
              negbin = rnbinom(n, size = 2, mu = exp(0.5 + eta)))
  data.frame(y = y, X)
}

# Design and response of family `fam` (an R family object) with mean
# linkinv(X b), b small.
make_family_data <- function(n, p, fam, seed = 1) {
  set.seed(seed)
  X <- cbind(1, matrix(rnorm(n * (p - 1)), n, p - 1))
  b <- c(1, rnorm(p - 1, 0, 0.3 / sqrt(p)))
  name <- fam$family
  if (grepl("^Negative Binomial", name)) name <- "negbin"
  eta <- drop(X %*% b)
  mu <- switch(name,
    binomial = if (fam$link == "cloglog") pnorm(eta - 1.5) else pnorm(eta - 1),
    Gamma = if (fam$link == "inverse") 1 / (1 + eta) else exp(eta),
    inverse.gaussian = exp(eta),
    gaussian = exp(eta),
    quasipoisson = exp(eta),
    poisson = (1 + eta)^2,
    negbin = exp(eta))
  y <- switch(name,
    binomial = rbinom(n, 1, mu),
    Gamma = rgamma(n, shape = 2, scale = mu / 2),
    inverse.gaussian = mu * exp(rnorm(n, 0, 0.2)),
    gaussian = mu + rnorm(n, 0, 0.3),
    quasipoisson = rnbinom(n, size = 2, mu = mu),
    poisson = rpois(n, mu),
    negbin = rnbinom(n, size = 2, mu = mu))
  list(X = X, y = as.numeric(y))
}

# The small searches whose R layer bench/r-layer-ab.R and
# bench/search-r-pieces.R time: n = 1000, x1..x30 equicorrelated
# (correlation 0.5), signals 0.3, -0.2, 0.15, -0.1 on x1..x4, drawn from
# seed 2042; gaussian, Gamma (log link, shape 2, intercept 0.5) and probit
# responses, with their family objects.
r_layer_search_data <- function(n = 1000, p = 30) {
  set.seed(2042)
  common <- rnorm(n)
  X <- sqrt(0.5) * common + sqrt(0.5) * matrix(rnorm(n * p), n, p)
  colnames(X) <- paste0("x", 1:p)
  eta <- drop(X %*% c(0.3, -0.2, 0.15, -0.1, rep(0, p - 4)))
  list(X = X,
       ys = list(gaussian = eta + rnorm(n), gamma = rgamma(n, shape = 2, scale = exp(0.5 + eta) / 2),
                 probit = rbinom(n, 1, pnorm(eta))),
       fams = list(gaussian = gaussian(), gamma = Gamma("log"), probit = binomial("probit")))
}

# Seconds per call of f(), from as many calls as take more than `secs`.
timed <- function(f, secs = 0.3) {
  k <- 1L
  repeat {
    t <- system.time(for (i in seq_len(k)) f())[[3]]
    if (t > secs) return(t / k)
    k <- k * 2L
  }
}
