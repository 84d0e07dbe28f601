# Soak: every entry point called many times in one R process, successful
# calls mixed with calls that raise errors, printing the resident memory at
# the start and the end.  Not a test; run it against an installed velbrinox:
#
#   R CMD INSTALL -l /tmp/lib-soak . && R_LIBS=/tmp/lib-soak Rscript tools/soak.R [N]
#
# N (default 100000) is the number of calls per entry point.  Exits non-zero
# when the resident memory grew by 5 MB or more.
library(velbrinox)
source(file.path("tests", "testthat", "helper-robustness.R"))

calls <- if (length(commandArgs(TRUE))) as.integer(commandArgs(TRUE)[1]) else 100000L
rss_mb <- function() {
  line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

# Per entry point: the good call, and bad calls that fail inside the
# conversions (types), inside the library (sizes and indices) and, for the
# submodels, inside R's own as.list.
e <- rob_entries("poisson")
y <- rob_y_pois
bad <- list(
  fast_glm_fit = list(list("y", y[-1]), list("X", letters), list("maxit", 1:2)),
  pearson_stat_cpp = list(list("mu", y[1:5]), list("family", NULL)),
  glm_loglik_cpp = list(list("mu", numeric(0)), list("y", list(1))),
  fast_glm_bic = list(list("mu", y[1:3]), list("n", "12")),
  fast_fit_and_stat = list(list("y", c(y, y)), list("X", rob_x1)),
  boot_pval_cpp = list(list("X", matrix(0, 0, 2)), list("y", y[1:4]), list("B", NULL)),
  eval_submodels_chisq = list(list("subsets", list(1, c(1, 2, 1, 2, 3))),
                              list("subsets", list(c(1, 2), "a")),
                              list("subsets", quote(no_such_function_in_scope())),
                              list("y", y[-1])),
  eval_submodels_boot = list(list("subsets", list(c(1, 2, 1, 2, 3))),
                             list("subsets", list(c(1, 2), NULL)))
)

set.seed(1)
one_round <- function(i) {
  for (nm in names(e)) {
    cases <- bad[[nm]]
    # Every other call succeeds; the others cycle through the bad arguments.
    if (i %% 2 == 0) {
      rob_call(e[[nm]])
    } else {
      b <- cases[[(i %/% 2) %% length(cases) + 1]]
      tryCatch(rob_call(e[[nm]], b[[1]], b[[2]]), error = function(err) NULL)
    }
  }
}

# Warm up first: in its first few ten thousand calls the process grows by
# some megabytes once, while R's heap reaches the size at which its garbage
# collector settles (R objects in use stay flat: gc() shows no growth), and
# then stays flat; a leak keeps growing with the number of calls after that.
# Warm up in blocks until a block leaves the resident memory unchanged.
first <- rss_mb()
cat(sprintf("VmRSS before warm-up: %.1f MB\n", first))
warm <- 0L
repeat {
  before <- rss_mb()
  for (i in 1:5000) one_round(i)
  invisible(gc())
  warm <- warm + 5000L
  if (rss_mb() - before < 0.1 || warm >= 50000L) break
}
start <- rss_mb()
cat(sprintf("VmRSS at start: %.1f MB (after %d warm-up calls of each)\n", start, warm))
t0 <- proc.time()[["elapsed"]]
for (i in seq_len(calls)) {
  one_round(i)
  if (i %% 20000 == 0) cat(sprintf("  %d calls per entry point: VmRSS %.1f MB\n", i, rss_mb()))
}
invisible(gc())
end <- rss_mb()
cat(sprintf("VmRSS at end:   %.1f MB after %d calls of each of %d entry-point variants (%d calls, half of them errors) in %.0f s\n",
            end, calls, length(e), calls * length(e), proc.time()[["elapsed"]] - t0))
cat(sprintf("growth: %.1f MB (%.1f MB including the warm-up)\n", end - start, end - first))
quit(status = if (end - start < 5) 0 else 1)
