# Where the time of one fit_glm() call from a design matrix goes: the whole
# call against the compiled fit alone and the R code around it, next to
# fastglm's Cholesky fits, all timed in alternation in one process.
#
#   R_LIBS=/path/to/lib/with/velbrinox Rscript bench/single-fit-parts.R [--reps N] > parts.md
#
# Rows are the sizes of bench/single-fit.R (same data, same seeds).  Columns,
# each the median over N alternating rounds (default 5) of the time of one
# call, in milliseconds:
#   fit_glm       velbrinox::fit_glm(X, y, family) with the default epsilon
#   native        the compiled entry point alone, glm_fit_cpp(problem), called
#                 again and again on one fit problem built beforehand: the fit,
#                 its statistics (null deviance, log-likelihood, Pearson
#                 statistic, covariance) and the R vectors of its result
#   R layer       fit_glm - native
#   new problem   new_fit_problem() and glm_fit_cpp() on a problem built for
#                 the call, as fit_glm() calls them: new_fit_problem()'s
#                 storage.mode(X) <- "double" leaves X as an ALTREP wrapper of
#                 the caller's matrix, and the entry point's writable access
#                 to its data (REAL(), Rcpp::NumericMatrix) copies the matrix
#   check_design, copy of X, intercept, result list
#                 the R layer's steps that touch every element of X or every
#                 observation, each timed alone: check_design(X) (missing and
#                 infinite values), setting the column names of the caller's
#                 design as fit_glm.default() does (which copies X), the test
#                 for a column of ones (any(colSums(X != 1) == 0)), and
#                 new_velbrinox_fit() (the named per-observation vectors of
#                 the result)
#   gc            garbage collection inside fit_glm() (gc.time()), per call
#   fastglm 2, 3  fastglm::fastglm(method = 2 (LLT) or 3 (LDLT), tol = 1e-8)
# Each call is repeated inside a run until the run lasts at least 50 ms and
# timed with Sys.time() (microsecond resolution).

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "common.R"))
reps <- max(3L, as.integer(opt("--reps", 5)))

load_start <- load_avg()
started <- Sys.time()
has_fastglm <- suppressWarnings(requireNamespace("fastglm", quietly = TRUE))
source(file.path(bench_dir, "workloads.R"))  # make_data(), time_calls(), calls_per_run()
vx <- asNamespace("velbrinox")

run_case <- function(workload, n, p, family, seed) {
  d <- make_data(n, p, family, seed = seed)
  X <- d$X
  y <- d$y
  fam <- if (family == "poisson") poisson() else binomial()
  problem <- vx$new_fit_problem(X, y, NULL, NULL, NULL, family,
                                list(maxit = 25L, epsilon = 1e-8), TRUE)
  res <- vx$glm_fit_cpp(problem)
  names_x <- paste0("x", seq_len(p))
  calls <- list(
    fit_glm = function() velbrinox::fit_glm(X, y, family = family),
    native = function() vx$glm_fit_cpp(problem),
    `new problem` = function() {
      vx$glm_fit_cpp(vx$new_fit_problem(X, y, NULL, NULL, NULL, family,
                                        list(maxit = 25L, epsilon = 1e-8), TRUE))
    },
    check_design = function() vx$check_design(X),
    `copy of X` = function() {
      Z <- X
      colnames(Z) <- names_x
      Z
    },
    intercept = function() any(colSums(X != 1) == 0),
    `result list` = function() vx$new_velbrinox_fit(res, problem, NULL))
  if (has_fastglm) {
    calls$`fastglm 2` <- function() fastglm::fastglm(X, y, family = fam, method = 2, tol = 1e-8)
    calls$`fastglm 3` <- function() fastglm::fastglm(X, y, family = fam, method = 3, tol = 1e-8)
  }
  inner <- vapply(calls, calls_per_run, 1)
  times <- matrix(NA_real_, reps, length(calls), dimnames = list(NULL, names(calls)))
  gc_fit <- numeric(reps)
  for (r in seq_len(reps)) {
    for (j in (seq_along(calls) + r - 2L) %% length(calls) + 1L) {
      g0 <- gc.time()[3]
      times[r, j] <- time_calls(calls[[j]], inner[j]) / inner[j]
      if (names(calls)[j] == "fit_glm") gc_fit[r] <- (gc.time()[3] - g0) / inner[j]
    }
  }
  m <- apply(times, 2, median) * 1000
  cat(sprintf("| %s | %s n=%g p=%d | %s | %.3g | %.3g | %.3g | %.3g | %.3g | %.3g | %.3g | %.3g | %.3g | %s |\n",
              workload, family, n, p, format(res$iter), m[["fit_glm"]], m[["native"]],
              m[["fit_glm"]] - m[["native"]], m[["new problem"]], m[["check_design"]], m[["copy of X"]],
              m[["intercept"]], m[["result list"]], median(gc_fit) * 1000,
              if (has_fastglm) sprintf("%.3g | %.3g", m[["fastglm 2"]], m[["fastglm 3"]])
              else " | "))
  cat(sprintf("%s %s n=%g p=%d done\n", workload, family, n, p), file = stderr())
}

invisible(gc.time(TRUE))
cpu <- grep("^model name", readLines("/proc/cpuinfo", warn = FALSE), value = TRUE)
cpu <- if (length(cpu)) sub("^model name[[:space:]]*:[[:space:]]*", "", cpu[1]) else "unknown CPU"
cat(sprintf("fit_glm() by parts, started %s UTC on %s (%s, %d cores); R %s; BLAS %s\n\n",
            format(started, tz = "UTC"), Sys.info()[["nodename"]], cpu,
            parallel::detectCores(), getRversion(), extSoftVersion()[["BLAS"]]))
cat(sprintf("%d alternating rounds, median milliseconds per call.\n\n", reps))
cat("| workload | case | iterations | fit_glm | native | R layer | new problem | check_design | copy of X | intercept | result list | gc in fit_glm | fastglm 2 | fastglm 3 |\n")
cat("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n")
for (family in c("poisson", "binomial")) for (n in c(1e3, 1e5)) for (p in c(5, 50))
  run_case("W1", n, p, family, seed = 1)
for (n in c(1e3, 1e4, 1e5, 1e6)) run_case("W4", n, 10, "poisson", seed = 4)
for (p in c(5, 20, 50, 100)) run_case("W4", 1e4, p, "poisson", seed = 4)
cat(sprintf("\nLoad average at the start: %s; at the end: %s\n", load_start,
            load_avg()))
