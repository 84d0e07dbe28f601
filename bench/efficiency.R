# Parallel efficiency, 1-thread time / (T x T-thread time), of the bootstrap
# workloads W3 (n 500, p 6, B 1000) and the bootstrap variant of W2 (63
# submodels, B 50), measured as alternating pairs of calls so that each pair
# sees one state of the machine; prints every pair and the median.
#
#   R_LIBS=/path/to/lib/with/velbrinox Rscript bench/efficiency.R [pairs] [threads]

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "common.R"))
pairs <- if (length(bench_args) >= 1) as.integer(bench_args[1]) else 7L
threads <- if (length(bench_args) >= 2) as.integer(bench_args[2]) else 2L
suppressMessages(library(velbrinox))
vx <- asNamespace("velbrinox")

source(file.path(bench_dir, "workloads.R"))
w3 <- make_data(500, 6, seed = 3)
w2 <- make_data(2000, 13, seed = 2)
subsets63 <- all_subsets(6)
jobs <- list(
  "W3 bootstrap, B = 1000" = function(th) {
    set.seed(11); vx$native_boot_pval(w3$X, w3$y, "poisson", 1000L, threads = th)
  },
  "W2 63 submodels, bootstrap B = 50" = function(th) {
    set.seed(7); vx$native_eval_submodels(w2$X, w2$y, "poisson", subsets63, "bootstrap", 50L, threads = th)
  })
cat(sprintf("load average at the start: %s\n", load_avg()))
for (name in names(jobs)) {
  f <- jobs[[name]]
  stopifnot(identical(f(1L), f(threads)))
  eff <- vapply(seq_len(pairs), function(i) {
    t1 <- system.time(f(1L))[["elapsed"]]
    tt <- system.time(f(threads))[["elapsed"]]
    t1 / (threads * tt)
  }, 0)
  cat(sprintf("%s, %d threads: efficiency per pair %s; median %.2f\n", name, threads,
              paste(sprintf("%.2f", eff), collapse = " "), median(eff)))
}
cat(sprintf("load average at the end: %s\n", load_avg()))
