# The bootstrap of dispersion_test() on one and on two threads, and where a
# replicate's time goes on one thread: drawing its response or refitting it.
# Data: make_data(2000, 13, "poisson", seed = 2) of bench/workloads.R (an
# intercept and 12 covariates), the full model.
#
#   R_LIBS=LIB Rscript bench/boot-threads.R [--B 20000] [--rounds 3]
#
# - draws: the time of B / 10 responses of the fitted model drawn with R's
#   rpois() (as the bootstrap drew them before its own generator, on the
#   calling thread) and with the bootstrap's own generator
#   (velbrinox:::unit_draws_cpp(), what each replicate now draws), scaled
#   to B responses;
# - test: dispersion_test(method = "bootstrap", B) with threads = 1 and
#   threads = 2, alternating in one process (1 thread first in odd rounds),
#   checked to give the same p-value; median of the rounds.
suppressMessages(library(velbrinox))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "common.R"))
source(file.path(bench_dir, "workloads.R"))
B <- as.numeric(opt("--B", 20000))
rounds <- as.numeric(opt("--rounds", 3))
cat("start:", format(Sys.time(), "%Y-%m-%d %H:%M:%S %Z"), "load", load_avg(), "\n")

d <- make_data(2000, 13, "poisson", seed = 2)
mu <- fitted(fit_glm(d$X, d$y, family = "poisson"))
k <- B / 10
secs <- function(expr) system.time(expr)[["elapsed"]]
t_r <- secs(for (r in seq_len(k)) stats::rpois(length(mu), mu)) * B / k
t_own <- secs(for (r in seq_len(k)) velbrinox:::unit_draws_cpp("poisson", mu, mu, 7, r)) * B / k

run <- function(threads) {
  set.seed(1)
  t <- secs(p <- dispersion_test(d$X, d$y, family = "poisson", method = "bootstrap", B = B,
                                 threads = threads, progress = FALSE)$p.value)
  c(t = t, p = p)
}
times <- matrix(NA_real_, rounds, 2, dimnames = list(NULL, c("1 thread", "2 threads")))
p <- c()
for (r in seq_len(rounds)) {
  for (th in if (r %% 2 == 1) 1:2 else 2:1) {
    res <- run(th)
    times[r, th] <- res[["t"]]
    p <- c(p, res[["p"]])
  }
}
stopifnot(length(unique(p)) == 1L)
med <- apply(times, 2, median)
cat(sprintf("B = %d responses of n = %d: rpois() %.2f s, own generator %.2f s\n", B,
            length(mu), t_r, t_own))
cat(sprintf("dispersion_test(B = %d): 1 thread %.2f s, 2 threads %.2f s (medians of %d); ",
            B, med[[1]], med[[2]], rounds),
    sprintf("1 thread / 2 threads %.2f; rounds: %s\n", med[[1]] / med[[2]],
            paste(sprintf("%.2f/%.2f", times[, 1], times[, 2]), collapse = ", ")))
cat(sprintf("one thread: drawing %.0f %% of the test (own generator), refits the rest\n",
            100 * t_own / med[[1]]))
cat("end:", format(Sys.time(), "%H:%M:%S"), "load", load_avg(), "\n")
