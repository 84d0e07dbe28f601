# The size of velbrinox's dispersion test: on data simulated from a fitted
# model (so the dispersion is 1), how often each method rejects at 5%.
#
#   R_LIBS=/path/to/lib Rscript bench/dispersion-size.R [--sims 1000] [--B 199] [--threads 2]
#
# For each design a model is fitted once to a data set drawn from known
# coefficients; then `sims` responses are drawn from that fitted model and
# each is tested by dispersion_test() with the chi-square and the bootstrap
# method.  Prints a Markdown table: rejection rate at 5% (and its binomial
# standard error) per design and method, the failed bootstrap refits, and
# the time taken.  Not a test: it takes minutes.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "common.R"))
sims <- as.integer(opt("--sims", 1000))
B <- as.integer(opt("--B", 199))
threads <- as.integer(opt("--threads", 2))
suppressMessages(library(velbrinox))
load_before <- load_avg()
started <- Sys.time()

designs <- list(
  "poisson n=40, 11 columns" = function() {
    set.seed(101)
    X <- cbind(1, matrix(rnorm(40 * 10), 40))
    list(X = X, mu = exp(drop(X %*% c(1, rnorm(10, 0, 0.2)))), family = "poisson")
  },
  "poisson n=200, 5 columns, offset" = function() {
    set.seed(102)
    X <- cbind(1, matrix(rnorm(200 * 4), 200))
    off <- log(runif(200, 1, 20))
    list(X = X, offset = off, mu = exp(off + drop(X %*% c(-1, 0.3, -0.2, 0.1, 0))),
         family = "poisson")
  },
  "binomial grouped, 30 groups of 10, 3 columns" = function() {
    set.seed(103)
    X <- cbind(1, rnorm(30), rnorm(30))
    list(X = X, size = rep(10, 30), mu = plogis(drop(X %*% c(-0.5, 0.8, -0.3))),
         family = "binomial")
  },
  "binomial grouped, 60 groups of 2 to 40, 6 columns" = function() {
    set.seed(104)
    X <- cbind(1, matrix(rnorm(60 * 5), 60))
    list(X = X, size = sample(2:40, 60, replace = TRUE),
         mu = plogis(drop(X %*% c(0.3, rnorm(5, 0, 0.4)))), family = "binomial")
  }
)

draw <- function(d, mu) {
  if (d$family == "poisson") rpois(length(mu), mu) else rbinom(length(mu), d$size, mu)
}
test_once <- function(d, y, method) {
  if (d$family == "poisson") {
    dispersion_test(d$X, y, family = "poisson", offset = d$offset, method = method, B = B,
                    threads = threads)
  } else {
    dispersion_test(d$X, cbind(y, d$size - y), family = "binomial", method = method, B = B,
                    threads = threads)
  }
}

rows <- list()
for (nm in names(designs)) {
  d <- designs[[nm]]()
  # the model fitted once: the data below are drawn from its fitted means
  y0 <- draw(d, d$mu)
  fit <- if (d$family == "poisson") fit_glm(d$X, y0, family = "poisson", offset = d$offset)
         else fit_glm(d$X, cbind(y0, d$size - y0), family = "binomial")
  mu <- fitted(fit)
  set.seed(2027)
  t0 <- Sys.time()
  p <- matrix(NA_real_, sims, 2, dimnames = list(NULL, c("chi-square", "bootstrap")))
  failed <- 0
  for (s in seq_len(sims)) {
    y <- draw(d, mu)
    for (m in colnames(p)) {
      tst <- test_once(d, y, m)
      p[s, m] <- tst$p.value
      if (m == "bootstrap") failed <- failed + tst$failed
    }
  }
  secs <- as.numeric(Sys.time() - t0, units = "secs")
  for (m in colnames(p)) {
    r <- mean(p[, m] < 0.05)
    rows[[length(rows) + 1]] <- sprintf("| %s | %s | %.3f | %.3f | %s | %.0f |", nm, m, r,
                                        sqrt(r * (1 - r) / sims),
                                        if (m == "bootstrap") format(failed) else "",
                                        secs)
  }
  cat(nm, "done\n", file = stderr())
}

cat(sprintf("Started %s UTC; R %s; BLAS %s; %d simulated data sets per design, B = %d, %d threads; load average at the start: %s\n\n",
            format(started, tz = "UTC"), getRversion(), extSoftVersion()[["BLAS"]], sims, B,
            threads, load_before))
cat("| design | method | rejection rate at 5% | standard error | failed bootstrap refits | seconds (both methods) |\n")
cat("|---|---|---|---|---|---|\n")
cat(unlist(rows), sep = "\n")
cat(sprintf("\n\nLoad average at the end: %s\n", load_avg()))
