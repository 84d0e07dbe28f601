# The negative binomial bootstrap of dispersion_test() against the same
# bootstrap written as an R loop over MASS::glm.nb() (draws with
# MASS::rnegbin(), each refit's Pearson dispersion from its residuals), on
# MASS::quine (146 rows, 7 columns), B replicates, one thread.  The two
# contenders alternate in one process, `rounds` times; prints each one's
# median seconds and the ratio.
#
#   R_LIBS=/path/to/lib Rscript bench/negbin-boot-peers.R [--B 199] [--rounds 5]

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "common.R"))
B <- as.integer(opt("--B", 199))
rounds <- as.integer(opt("--rounds", 5))
suppressMessages(library(velbrinox))
quine <- MASS::quine
f <- Days ~ Eth + Sex + Age + Lrn
load_before <- load_avg()

ours <- function() {
  dispersion_test(f, data = quine, family = "negbin", method = "bootstrap", B = B,
                  threads = 1, progress = FALSE)$p.value
}
loop <- function() {
  g0 <- MASS::glm.nb(f, data = quine)
  X <- model.matrix(g0)
  d0 <- sum(residuals(g0, "pearson")^2) / g0$df.residual
  ds <- vapply(seq_len(B), function(b) {
    ystar <- MASS::rnegbin(nrow(X), fitted(g0), g0$theta)
    g <- suppressWarnings(MASS::glm.nb(ystar ~ X - 1))
    sum(residuals(g, "pearson")^2) / g$df.residual
  }, 0)
  min(1, 2 * min((1 + sum(ds >= d0)) / (B + 1), (1 + sum(ds <= d0)) / (B + 1)))
}
secs <- matrix(NA_real_, rounds, 2, dimnames = list(NULL, c("velbrinox", "glm.nb loop")))
set.seed(1)
for (r in seq_len(rounds)) {
  secs[r, 1] <- system.time(ours())[["elapsed"]]
  secs[r, 2] <- system.time(loop())[["elapsed"]]
}
med <- apply(secs, 2, stats::median)
cat(sprintf("B = %d, %d rounds; R %s; BLAS %s; load average %s (start), %s (end)\n", B, rounds,
            getRversion(), extSoftVersion()[["BLAS"]], load_before, load_avg()))
cat(sprintf("median seconds: velbrinox %.3f, glm.nb loop %.3f; loop / velbrinox = %.1f\n",
            med[1], med[2], med[2] / med[1]))
