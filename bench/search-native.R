# The compiled part of best_submodels() alone, for comparing builds in
# alternating processes (bench/compare-builds.sh LIB_A LIB_B ROUNDS THREADS
# REPS search-native.R): a new search object (the root's fits and the
# per-search sums) and a whole run, on the designs of
# bench/search-families.R (n = 1000 rows, 30 equicorrelated candidates,
# weak signals), by BIC with n_best = 1.  Prints one line: per design, the
# number of fits and the median CPU seconds (user and system) of one new
# search and of one new search plus its run, over 5 batches of REPS calls,
# as name=value pairs.  CPU time, not elapsed: on a shared machine it is the
# less sensitive to the other processes (CLOCK=elapsed times the elapsed
# seconds instead, for runs on several threads).
#
#   R_LIBS=/tmp/lib-x THREADS=1 REPS=40 [DESIGNS=gaussian,gamma,probit] [CLOCK=elapsed] Rscript bench/search-native.R
suppressPackageStartupMessages(library(velbrinox))
threads <- as.integer(Sys.getenv("THREADS", "1"))
reps <- max(1L, as.integer(Sys.getenv("REPS", "40")))
designs <- strsplit(Sys.getenv("DESIGNS", "gaussian,gamma,probit"), ",")[[1]]
n <- 1000L
p <- 30L
rho <- 0.5

# the data of bench/search-families.R (its seeds), further links on its
# probit and Gamma responses
make_problem <- function(design) {
  base <- switch(design, cloglog = "probit", invgauss = "gamma", design)
  set.seed(2000L + 10L * p + match(base, c("probit", "gaussian", "gamma", "binomial",
                                           "poisson", "negbin")))
  common <- rnorm(n)
  X <- sqrt(rho) * common + sqrt(1 - rho) * matrix(rnorm(n * p), n, p)
  eta <- drop(X %*% c(0.3, -0.2, 0.15, -0.1, rep(0, p))[seq_len(p)])
  y <- switch(base,
              probit = rbinom(n, 1, pnorm(eta)),
              gaussian = eta + rnorm(n),
              gamma = rgamma(n, shape = 2, scale = exp(0.5 + eta) / 2),
              negbin = rnbinom(n, size = 2, mu = exp(0.5 + eta)))
  family <- switch(design, probit = binomial("probit"), cloglog = binomial("cloglog"),
                   gaussian = gaussian(), gamma = Gamma("log"),
                   invgauss = inverse.gaussian("log"), negbin = MASS::negative.binomial(2))
  family <- velbrinox:::check_family(family, "search")
  Xi <- cbind("(Intercept)" = 1, X)
  list(problem = velbrinox:::new_fit_problem(Xi, y, NULL, NULL, NULL, family,
                                             list(maxit = 25L, epsilon = 1e-8), TRUE),
       criterion = velbrinox:::search_criterion("BIC", n, family$family, ncol(Xi)))
}

elapsed <- identical(Sys.getenv("CLOCK"), "elapsed")
cpu <- function(expr) {
  t <- system.time(expr)
  if (elapsed) t[["elapsed"]] else t[["user.self"]] + t[["sys.self"]]
}

out <- character(0)
for (design in designs) {
  pr <- make_problem(design)
  new_search <- function() {
    velbrinox:::native_search_new(pr$problem, as.list(seq_len(p) + 1L),
                                  rep(list(integer(0)), p), 1L, pr$criterion, 1L, p)
  }
  search <- function() {
    s <- new_search()
    velbrinox:::native_search_run(s, Inf, threads, Inf)
  }
  fits <- search()$n_fits
  t_new <- t_all <- numeric(0)
  for (b in 1:5) {
    t_new <- c(t_new, cpu(for (i in seq_len(reps)) new_search()) / reps)
    t_all <- c(t_all, cpu(for (i in seq_len(reps)) search()) / reps)
  }
  out <- c(out, sprintf("%s_fits=%g %s_new=%.6f %s_search=%.6f", design, fits, design,
                        median(t_new), design, median(t_all)))
}
cat(paste(out, collapse = " "), "\n")
