# The general fitter's cross-product kernel against the BLAS: A'A of an
# n x p matrix by the kernel on each instruction-set path this CPU has
# (velbrinox:::gram_kernel_cpp(), the rows passed in blocks of 256 as the
# fitter passes them, copied into the block first as the fitter writes its
# weighted block) and by crossprod(), which calls the BLAS's dsyrk.  The
# contenders alternate in one process (order rotating from round to round);
# the report gives the median time, the rate in Gflop/s (n p (p + 1) flops,
# the triangle) and the kernel's time relative to crossprod().
#
#   R_LIBS=LIB Rscript bench/gram-kernel.R [--n 1e5] [--p 100] [--reps 7]
#
# To compare with OpenBLAS (single-threaded) without touching the machine's
# BLAS, preload it into this process only:
#
#   OPENBLAS_NUM_THREADS=1 LD_PRELOAD=/path/to/openblas-pthread/libblas.so.3 \
#     R_LIBS=LIB Rscript bench/gram-kernel.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE))), "common.R"))  # opt(), load_avg()
n <- as.numeric(opt("--n", 1e5))
p <- as.integer(opt("--p", 100))
reps <- max(3L, as.integer(opt("--reps", 7)))
load_start <- load_avg()
started <- Sys.time()

set.seed(1)
A <- matrix(rnorm(n * p), n, p)
ns <- asNamespace("velbrinox")
paths <- ns$cpu_paths_cpp("")$available
calls <- c(list(`crossprod() (BLAS dsyrk)` = function() crossprod(A)),
           setNames(lapply(paths, function(path) function() ns$gram_kernel_cpp(A, path, 256L)),
                    paste("kernel,", paths)))
# the portable path's std::fma is a library call on CPUs without FMA: time
# it once only when it is the only path
if (length(paths) > 1) calls[["kernel, portable"]] <- NULL

ref <- crossprod(A)
for (nm in names(calls)[-1]) {
  d <- max(abs(calls[[nm]]() - ref) / sqrt(outer(diag(ref), diag(ref))))
  cat(sprintf("%s: largest difference from crossprod() %.1e (relative to the diagonal)\n", nm, d),
      file = stderr())
}
times <- matrix(NA_real_, reps, length(calls), dimnames = list(NULL, names(calls)))
for (r in seq_len(reps)) {
  for (j in (seq_along(calls) + r - 2L) %% length(calls) + 1L) {
    t0 <- Sys.time()
    calls[[j]]()
    times[r, j] <- as.numeric(Sys.time() - t0, units = "secs")
  }
}
med <- apply(times, 2, median)
cpu <- sub("^model name[[:space:]]*:[[:space:]]*", "",
           grep("^model name", readLines("/proc/cpuinfo", warn = FALSE), value = TRUE)[1])
cat(sprintf("A'A, n = %g, p = %d; started %s UTC on %s (%d cores); BLAS %s\n\n", n, p,
            format(started, tz = "UTC"), cpu, parallel::detectCores(), extSoftVersion()[["BLAS"]]))
preload <- Sys.getenv("LD_PRELOAD")
if (nzchar(preload)) cat(sprintf("LD_PRELOAD=\"%s\"; OPENBLAS_NUM_THREADS=%s\n\n", preload,
                                 Sys.getenv("OPENBLAS_NUM_THREADS", "(unset)")))
# the AVX2 path's time over each contender's, where this CPU has that path
avx2 <- if ("kernel, avx2_fma" %in% names(med)) med[["kernel, avx2_fma"]] else NA
cat("| contender | median (s) | Gflop/s | crossprod() time / contender's |",
    "kernel avx2_fma time / contender's |\n|---|---:|---:|---:|---:|\n")
for (nm in names(calls)) {
  cat(sprintf("| %s | %.4f | %.2f | %.2f | %.2f |\n", nm, med[[nm]],
              n * p * (p + 1) / med[[nm]] / 1e9, med[[1]] / med[[nm]], avx2 / med[[nm]]))
}
cat(sprintf("\n%d rounds; load average at the start: %s; at the end: %s\n", reps, load_start,
            load_avg()))
