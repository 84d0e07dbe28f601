# The exact search on a hard logistic design, by the number of candidates:
# n = 500 rows, m candidates equicorrelated with rho = 0.5
# (X = sqrt(rho) z + sqrt(1 - rho) E, z one common normal column), six weak
# signals (0.25, -0.2, 0.2, 0.15, -0.15, 0.1 on the first six columns),
# intercept -0.2, binomial with the logit link, BIC, n_best = 10, 2 threads.
# Prints the load average and, per search, the seconds, the fits, whether
# the best models are proven (attr "optimal"; the bound then equals the best
# BIC) or else the gap between the best BIC and the bound, the best BIC and
# a checksum of the table's models and criteria (equal checksums: identical
# tables).  Optionally saves each table (SAVE_DIR) for identical() checks.
#
#   Rscript bench/search-curve.R [m ...] [seed=1,2,3] [limit=60] [threads=2]
#
# Run it under two builds in alternating processes to compare them:
#
#   for m in 40 50 60; do for lib in LIB_BEFORE LIB_AFTER; do
#     R_LIBS=$lib nice Rscript bench/search-curve.R $m seed=1,2,3; done; done
suppressMessages(library(velbrinox))
args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^", name, "="), args, value = TRUE)
  if (length(hit) == 0L) return(default)
  as.numeric(strsplit(sub(".*=", "", hit[1]), ",")[[1]])
}
ms <- as.integer(args[!grepl("=", args)])
if (length(ms) == 0L) ms <- c(40L, 50L, 60L)
seeds <- opt("seed", 1)
limit <- opt("limit", Inf)
threads <- opt("threads", 2)
save_dir <- Sys.getenv("SAVE_DIR")
load_avg <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")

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
