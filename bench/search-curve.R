# The exact search on a hard logistic design, by the number of candidates:
# n = 500 rows, m candidates equicorrelated with rho = 0.5
# (X = sqrt(rho) z + sqrt(1 - rho) E, z one common normal column), six weak
# signals (0.25, -0.2, 0.2, 0.15, -0.15, 0.1 on the first six columns),
# intercept -0.2, binomial with the logit link, BIC, n_best = 10, 2 threads.
# Prints the load average and, per search, the seconds, the fits, whether
# the best models are proven (attr "optimal"; the bound then equals the best
# BIC) or else the gap between the best BIC and the bound, the best BIC and
# a checksum of the table's models and criteria (equal checksums: identical
# tables).  With --save DIR it saves each table there for identical() checks.
#
#   Rscript bench/search-curve.R --m 40,50,60 --seeds 1,2,3 --limit 60 --threads 2
#
# Run it under two builds in alternating processes to compare them:
#
#   for m in 40 50 60; do for lib in LIB_BEFORE LIB_AFTER; do
#     R_LIBS=$lib nice Rscript bench/search-curve.R --m $m --seeds 1,2,3; done; done
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE))), "common.R"))
suppressMessages(library(velbrinox))
numbers <- function(x) as.numeric(strsplit(x, ",")[[1]])
ms <- as.integer(numbers(opt("--m", "40,50,60")))
seeds <- numbers(opt("--seeds", "1"))
limit <- as.numeric(opt("--limit", "Inf"))
threads <- as.integer(opt("--threads", "2"))
save_dir <- opt("--save", "")

curve_data <- function(m, seed, n = 500, rho = 0.5) {
  set.seed(seed)
  z <- stats::rnorm(n)
  X <- sqrt(rho) * z + sqrt(1 - rho) * matrix(stats::rnorm(n * m), n, m)
  colnames(X) <- sprintf("x%02d", seq_len(m))
  beta <- c(0.25, -0.2, 0.2, 0.15, -0.15, 0.1, rep(0, m - 6))
  eta <- -0.2 + drop(X %*% beta)
  data.frame(y = stats::rbinom(n, 1, stats::plogis(eta)), X)
}

checksum <- function(b) {
  f <- tempfile()
  saveRDS(list(b$model, b$bic), f, version = 2)
  on.exit(unlink(f))
  substr(unname(tools::md5sum(f)), 1, 8)
}

for (m in ms) {
  for (seed in seeds) {
    d <- curve_data(m, seed)
    t <- system.time(b <- best_submodels(y ~ ., data = d, family = "binomial", threads = threads,
                                         time_limit = limit, progress = FALSE))[["elapsed"]]
    bound <- attr(b, "bound")
    status <- if (isTRUE(attr(b, "optimal"))) "proven" else sprintf("gap %.3f", b$bic[1] - bound)
    cat(sprintf("%-28s load %s  m %d seed %d: %7.2f s %9d fits  %-12s best BIC %.4f  [%s]\n",
                .libPaths()[1], load_avg(), m, seed, t, as.integer(attr(b, "n_fits")), status,
                b$bic[1], checksum(b)))
    if (nzchar(save_dir)) {
      saveRDS(b, file.path(save_dir, sprintf("curve-%s-m%d-s%d.rds",
                                             basename(.libPaths()[1]), m, seed)))
    }
  }
}
