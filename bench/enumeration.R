# The R side of a submodel run: score_submodels() on a Poisson formula with m
# main-effect terms (n = 500 rows, every subset, the intercept in each: 2^m
# submodels), against the native scoring of the same submodels.
#
# Three timings, in alternation within one process:
#   R side  the call with the native scorer replaced by a stub that returns
#           results of the right length at once (and keeps the chunks of
#           submodels it was given): model frame, subsets, their columns and
#           labels, chunking, result table;
#   native  the native scorer alone on those same chunks;
#   whole   the call as it is.
# The R share is R / (R + native); whole shows that R + native is the run.
# The last column times the subsets alone (candidate numbers), where the
# installed version has that step on its own ("-" otherwise).
#
#   R_LIBS=/path/to/lib Rscript bench/enumeration.R [m ...] [--runs R]
#
# Defaults: m = 12 16 20 and 3 runs (medians are shown); one run at m >= 20,
# where each timing takes minutes.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "common.R"))
runs_at <- grep("^--runs$", bench_args)
runs <- if (length(runs_at)) as.integer(bench_args[runs_at + 1L]) else 3L
if (length(runs_at)) bench_args <- bench_args[-c(runs_at, runs_at + 1L)]
sizes <- if (length(bench_args)) as.integer(bench_args) else c(12L, 16L, 20L)

suppressMessages(library(velbrinox))
vx <- asNamespace("velbrinox")
source(file.path(bench_dir, "workloads.R"))

native <- vx$native_eval_submodels
seen <- new.env()
stub <- function(X, y, family, subsets, method, B, threads = 1L) {
  seen$calls[[length(seen$calls) + 1L]] <- list(X = X, y = y, family = family, subsets = subsets,
                                                 method = method, B = B, threads = threads)
  K <- length(subsets)
  list(pearson_risk = rep(1, K), pval = rep(0.5, K), bic = rep(1, K))
}
use_scorer <- function(f) {
  unlockBinding("native_eval_submodels", vx)
  assign("native_eval_submodels", f, envir = vx)
  lockBinding("native_eval_submodels", vx)
}
on.exit(use_scorer(native))
elapsed <- function(expr) system.time(expr, gcFirst = TRUE)[["elapsed"]]

cat(sprintf("velbrinox %s; %s; load average at the start: %s\n",
            utils::packageVersion("velbrinox"), R.version.string, load_avg()))
cat("| terms | submodels | R side (s) | native (s) | whole run (s) | R share | ms per submodel, R / native | subsets alone (s) |\n")
cat("|---:|---:|---:|---:|---:|---:|---:|---:|\n")
for (m in sizes) {
  w <- make_data(500, m + 1L, "poisson", seed = m)
  d <- as.data.frame(w$X[, -1L])
  names(d) <- paste0("x", seq_len(m))
  d$y <- w$y
  f <- stats::reformulate(names(d)[seq_len(m)], "y")
  call_once <- function() score_submodels(f, data = d, family = "poisson", progress = FALSE)
  n_runs <- if (m >= 20L) 1L else runs
  r_side <- native_only <- whole <- numeric(0)
  for (i in seq_len(n_runs)) {
    seen$calls <- list()
    use_scorer(stub)
    r_side <- c(r_side, elapsed(sc <- call_once()))
    use_scorer(native)
    native_only <- c(native_only, elapsed(for (a in seen$calls) do.call(native, a)))
    whole <- c(whole, elapsed(sc <- call_once()))
  }
  seen$calls <- list()
  enum <- if (exists("enumerate_subsets", envir = vx, inherits = FALSE)) {
    sprintf("%.3f", elapsed(vx$enumerate_subsets(m, 0L, m)))
  } else "-"
  K <- nrow(sc)
  r <- stats::median(r_side)
  nat <- stats::median(native_only)
  cat(sprintf("| %d | %d | %.3f | %.2f | %.2f | %.2f %% | %.4f / %.4f | %s |\n",
              m, K, r, nat, stats::median(whole), 100 * r / (r + nat), 1000 * r / K,
              1000 * nat / K, enum))
}
cat(sprintf("load average at the end: %s\n", load_avg()))
