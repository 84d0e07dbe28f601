# The exact search with more candidates than observations: n = 20
# observations, 20 normal candidates, a Poisson response with one weak
# signal (seed 1), BIC, n_best = 1 and 10, one thread.  Prints the load
# average, each search's seconds, fits and best BIC; run it under two
# builds in alternation to compare them:
#
#   for r in 1 2; do for lib in LIB_BEFORE LIB_AFTER; do
#     R_LIBS=$lib Rscript bench/search-p-ge-n.R; done; done
suppressMessages(library(velbrinox))
load_avg <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
set.seed(1)
n <- 20
p <- 20
X <- matrix(stats::rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
d <- data.frame(y = stats::rpois(n, exp(0.5 + 0.3 * X[, 1])), X)
for (nb in c(1, 10)) {
  t <- system.time(b <- best_submodels(y ~ ., data = d, family = "poisson", n_best = nb,
                                       progress = FALSE))[["elapsed"]]
  cat(sprintf("%s  load %s  n_best %2d: %.2f s, %d fits, optimal %s, best BIC %.4f\n",
              .libPaths()[1], load_avg(), nb, t, attr(b, "n_fits"), attr(b, "optimal"),
              b$bic[1]))
}
