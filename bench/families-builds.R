# General-family fits of one installed build, for comparing builds in
# alternating processes (bench/compare-builds.sh ... families-builds.R):
# fit_glm() on the families and links of bench/families.R that are not the
# canonical Poisson and binomial ones, at n = 1e5, p = 5 (N and P to change
# them), each case both as the whole fit_glm() call and as the compiled entry
# point alone on a fit problem built beforehand ("_native").  Prints one line:
# the median CPU seconds (user and system) of one call of each case over REPS
# runs (each run repeats a call for about 200 ms), as name=value pairs.
#
#   R_LIBS=/tmp/lib-x REPS=5 Rscript bench/families-builds.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE))), "common.R"))
suppressPackageStartupMessages(library(velbrinox))
source(file.path(bench_dir, "workloads.R"))  # calls_per_run()
reps <- max(1L, as.integer(Sys.getenv("REPS", "5")))
n <- as.numeric(Sys.getenv("N", "1e5"))
p <- as.integer(Sys.getenv("P", "5"))
vx <- asNamespace("velbrinox")

# bench/families.R's data: an intercept and p - 1 standard normal
# covariates, a response of the family with mean linkinv(X b), b small
make_family_data <- function(n, p, fam, seed = 1) {
  set.seed(seed)
  X <- cbind(1, matrix(rnorm(n * (p - 1)), n, p - 1))
  b <- c(1, rnorm(p - 1, 0, 0.3 / sqrt(p)))
  eta <- drop(X %*% b)
  y <- switch(fam$family,
    binomial = rbinom(n, 1, if (fam$link == "cloglog") pnorm(eta - 1.5) else pnorm(eta - 1)),
    Gamma = rgamma(n, shape = 2, scale = (if (fam$link == "inverse") 1 / (1 + eta) else exp(eta)) / 2),
    inverse.gaussian = exp(eta) * exp(rnorm(n, 0, 0.2)),
    gaussian = exp(eta) + rnorm(n, 0, 0.3),
    quasipoisson = rnbinom(n, size = 2, mu = exp(eta)),
    poisson = rpois(n, (1 + eta)^2),
    rnbinom(n, size = 2, mu = exp(eta)))
  list(X = X, y = as.numeric(y))
}

families <- list(probit = binomial("probit"), cloglog = binomial("cloglog"), gaussian = gaussian(),
                 gamma_log = Gamma("log"), gamma_inverse = Gamma("inverse"),
                 invgauss_log = inverse.gaussian("log"), quasipoisson = quasipoisson(),
                 poisson_sqrt = poisson("sqrt"), negbin_theta2 = MASS::negative.binomial(2))
cases <- list()
for (nm in names(families)) local({
  fam <- families[[nm]]
  d <- make_family_data(n, p, fam)
  problem <- vx$new_fit_problem(d$X, d$y, family = vx$check_family(fam, "fit"))
  cases[[nm]] <<- function() fit_glm(d$X, d$y, family = fam)
  cases[[paste0(nm, "_native")]] <<- function() vx$glm_fit_cpp(problem)
})

# CPU seconds (user and system) of `times` calls: on a machine shared with
# other processes, less sensitive to their load than the elapsed time.
cpu_calls <- function(f, times) {
  t0 <- proc.time()
  for (i in seq_len(times)) f()
  t <- proc.time() - t0
  t[["user.self"]] + t[["sys.self"]]
}
out <- vapply(names(cases), function(nm) {
  f <- cases[[nm]]
  k <- 4L * calls_per_run(f)  # runs of about 200 ms: the CPU clock counts milliseconds
  median(vapply(seq_len(reps), function(r) cpu_calls(f, k) / k, 0))
}, 0)
cat(paste(sprintf("%s=%.6g", names(out), out), collapse = " "), "\n")
