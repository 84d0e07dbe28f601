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
