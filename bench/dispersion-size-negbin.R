# The size of velbrinox's dispersion test of a negative binomial model: on
# negative binomial data (so the model holds), how often the parametric
# bootstrap rejects at 5%.
#
#   R_LIBS=/path/to/lib Rscript bench/dispersion-size-negbin.R [--sims 1000] [--B 199] [--threads 2]
#
# Each design draws `sims` data sets from known coefficients and theta
# (MASS::rnegbin(), which draws the gamma mixture of Poisson laws with R's
# generator) and tests each with dispersion_test(method = "bootstrap"):
# family = "negbin" (theta estimated in the fit and in every refit) and
# MASS::negative.binomial(theta) (theta given).  Prints a Markdown table:
# rejection rate at 5% and its binomial standard error per design, the
# failed bootstrap refits, the time taken and the load average.  Not a
# test: it takes minutes.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "common.R"))
sims <- as.integer(opt("--sims", 1000))
B <- as.integer(opt("--B", 199))
threads <- as.integer(opt("--threads", 2))
suppressMessages(library(velbrinox))
load_before <- load_avg()
started <- Sys.time()

# n rows, an intercept, a continuous and a binary covariate, theta = 2
design <- function(n, theta, seed) {
  set.seed(seed)
  d <- data.frame(x = rnorm(n), g = factor(rbinom(n, 1, 0.4)))
  list(d = d, mu = exp(1 + 0.4 * d$x - 0.5 * (d$g == "1")), theta = theta)
}
designs <- list(
  list(name = "n=100, 3 columns, theta=2", family = "negbin", n = 100, theta = 2),
  list(name = "n=100, 3 columns, theta=2", family = "negative.binomial(2)", n = 100, theta = 2),
  list(name = "n=40, 3 columns, theta=1", family = "negbin", n = 40, theta = 1)
)

rows <- list()
for (k in seq_along(designs)) {
  ds <- designs[[k]]
  des <- design(ds$n, ds$theta, 200 + k)
  fam <- if (ds$family == "negbin") "negbin" else MASS::negative.binomial(ds$theta)
  d <- des$d
  set.seed(2027 + k)
  t0 <- Sys.time()
  p <- disp <- rep(NA_real_, sims)
  failed <- 0
  for (s in seq_len(sims)) {
    d$y <- MASS::rnegbin(ds$n, des$mu, des$theta)
    tst <- suppressWarnings(dispersion_test(y ~ x + g, data = d, family = fam,
                                            method = "bootstrap", B = B, threads = threads,
                                            progress = FALSE))
    p[s] <- tst$p.value
    disp[s] <- tst$statistic
    failed <- failed + tst$failed
  }
  secs <- as.numeric(Sys.time() - t0, units = "secs")
  r <- mean(p < 0.05)
  rows[[k]] <- sprintf("| %s | %s | %.3f | %.3f | %.3f | %.3f | %d | %.0f |", ds$name,
                       ds$family, r, sqrt(r * (1 - r) / sims), mean(p < 0.05 & disp > 1),
                       mean(p < 0.05 & disp < 1), failed, secs)
  cat(ds$name, ds$family, "done\n", file = stderr())
}

cat(sprintf(paste0("Started %s UTC; R %s; BLAS %s; %d simulated data sets per design, B = %d, ",
                   "%d threads; load average at the start: %s\n\n"),
            format(started, tz = "UTC"), getRversion(), extSoftVersion()[["BLAS"]], sims, B,
            threads, load_before))
cat("| design | family | rejection rate at 5% | standard error | rejected, dispersion > 1 |",
    "rejected, dispersion < 1 | failed bootstrap refits | seconds |\n")
cat("|---|---|---|---|---|---|---|---|\n")
cat(unlist(rows), sep = "\n")
cat(sprintf("\n\nLoad average at the end: %s\n", load_avg()))
