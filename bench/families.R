# fit_glm() on families and links beyond the canonical Poisson and binomial
# ones, against stats::glm.fit() (and fastglm, when installed in the peers'
# library), and the negative binomial with theta estimated against
# MASS::glm.nb(); all in one R process, timed in alternation.
#
#   R_LIBS=/path/to/lib/with/velbrinox Rscript bench/families.R [--reps N] > result.md
#
# Peers are looked up in VELBRINOX_PEER_LIB (default /tmp/lib-peers) after
# the normal libraries; fastglm, when missing, is skipped with a note.
# Each contender fits the same design matrix (an intercept and p - 1
# standard normal covariates) at glm.control()'s default tolerance (1e-8);
# glm.nb() gets the same matrix through the formula y ~ X - 1.  Times are
# medians of `reps` alternating runs (default 3).
suppressPackageStartupMessages(library(velbrinox))
peer_lib <- Sys.getenv("VELBRINOX_PEER_LIB", "/tmp/lib-peers")
if (dir.exists(peer_lib)) .libPaths(c(.libPaths(), peer_lib))
has_fastglm <- requireNamespace("fastglm", quietly = TRUE)

args <- commandArgs(trailingOnly = TRUE)
reps <- if ("--reps" %in% args) as.integer(args[which(args == "--reps") + 1L]) else 3L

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
    binomial = pnorm(eta - 1),
    Gamma = exp(eta),
    gaussian = exp(eta),
    quasipoisson = exp(eta),
    poisson = (1 + eta)^2,
    negbin = exp(eta))
  y <- switch(name,
    binomial = rbinom(n, 1, mu),
    Gamma = rgamma(n, shape = 2, scale = mu / 2),
    gaussian = mu + rnorm(n, 0, 0.3),
    quasipoisson = rnbinom(n, size = 2, mu = mu),
    poisson = rpois(n, mu),
    negbin = rnbinom(n, size = 2, mu = mu))
  list(X = X, y = as.numeric(y))
}

median_time <- function(f) {
  f()
  t <- vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]], 0)
  median(t)
}

rows <- list()
add <- function(workload, contender, secs, agree) {
  rows[[length(rows) + 1L]] <<- data.frame(workload = workload, contender = contender,
                                           seconds = secs, agrees = agree)
}

families <- list(
  "binomial probit" = binomial("probit"),
  "Gamma log" = Gamma("log"),
  "gaussian log" = gaussian("log"),
  "poisson sqrt" = poisson("sqrt"),
  "quasipoisson" = quasipoisson()
)
for (size in list(c(1e4, 10), c(1e5, 20))) {
  n <- size[1]; p <- size[2]
  for (nm in names(families)) {
    fam <- families[[nm]]
    d <- make_family_data(n, p, fam)
    wl <- sprintf("%s, n = %g, p = %d", nm, n, p)
    ours <- fit_glm(d$X, d$y, family = fam)
    ref <- glm.fit(d$X, d$y, family = fam)
    agree <- max(abs(coef(ours) - ref$coefficients)) < 1e-6
    add(wl, "velbrinox fit_glm", median_time(function() fit_glm(d$X, d$y, family = fam)), agree)
    add(wl, "glm.fit", median_time(function() glm.fit(d$X, d$y, family = fam)), TRUE)
    if (has_fastglm) {
      fg <- fastglm::fastglm(d$X, d$y, family = fam, method = 2L)
      add(wl, "fastglm (LDLT)", median_time(function() fastglm::fastglm(d$X, d$y, family = fam,
                                                                        method = 2L)),
          max(abs(coef(fg) - ref$coefficients)) < 1e-6)
    }
  }
  d <- make_family_data(n, p, MASS::negative.binomial(2))
  X <- d$X
  y <- d$y
  wl <- sprintf("negative binomial, theta estimated, n = %g, p = %d", n, p)
  ours <- fit_glm(X, y, family = "negbin")
  ref <- MASS::glm.nb(y ~ X - 1)
  agree <- max(abs(coef(ours) - coef(ref))) < 1e-6 && abs(ours$theta / ref$theta - 1) < 1e-6
  add(wl, "velbrinox fit_glm(\"negbin\")", median_time(function() fit_glm(X, y, family = "negbin")),
      agree)
  add(wl, "MASS::glm.nb", median_time(function() MASS::glm.nb(y ~ X - 1)), TRUE)
}

res <- do.call(rbind, rows)
res$ratio <- ave(res$seconds, res$workload, FUN = function(s) s / s[1])
cat("# fit_glm() on further families\n\n")
cat("Date:", format(Sys.time(), tz = "UTC", usetz = TRUE), " \n")
cat("Load average:", paste(readLines("/proc/loadavg", warn = FALSE), collapse = " "), " \n")
cat("BLAS:", extSoftVersion()[["BLAS"]], " LAPACK:", La_library(), " \n")
cat("Reps per row (median):", reps, if (!has_fastglm) " (fastglm not installed: skipped)", "\n\n")
cat("| workload | contender | seconds | time / velbrinox | agrees with reference |\n")
cat("|---|---|---:|---:|---|\n")
for (i in seq_len(nrow(res))) {
  cat(sprintf("| %s | %s | %.4f | %.2f | %s |\n", res$workload[i], res$contender[i],
              res$seconds[i], res$ratio[i], res$agrees[i]))
}
